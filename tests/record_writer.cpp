// ostrelin-record-writer FILE COUNT PAD NAME: appends COUNT records to FILE through the
// report writer of ostrelin-cli, as fast as it can, each with the board "NAME:I" (I from
// 0) and a reason of PAD bytes. The tests kill it mid-way and run two at once.
#include "BoardRecord.h"
#include "ReportLog.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fputs("usage: ostrelin-record-writer FILE COUNT PAD NAME\n", stderr);
        return 1;
    }
    const int count = args[2].toInt();
    const int pad = args[3].toInt();
    ReportLog log;
    QString error;
    if (!log.Open(args[1], error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    BoardRecord record = NewBoardRecord();
    record.result = "verified";
    record.reason = QString(pad, 'x');
    for (int i = 0; i < count; ++i) {
        record.board = args[4] + ':' + QString::number(i);
        if (!log.Append(RecordLine(record), error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 3;
        }
    }
    return 0;
}

#include "OptionHelp.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr int WIDTH = 79;

QStringList Wrap(const QString &text, int width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

} // namespace

QString Columns(const QList<QPair<QString, QString>> &rows)
{
    int nameWidth = 0;
    for (const auto &row : rows)
        nameWidth = std::max(nameWidth, int(row.first.size()));
    const int column = 2 + nameWidth + 2;
    QString text;
    for (const auto &row : rows) {
        const QStringList lines = Wrap(row.second, std::max(20, WIDTH - column));
        text += ("  " + row.first).leftJustified(column) + lines.value(0).trimmed() + '\n';
        for (int i = 1; i < lines.size(); ++i)
            text += QString(column, ' ') + lines[i] + '\n';
    }
    return text;
}

QString OptionsHelp(const OptionBlock &options)
{
    QList<QPair<QString, QString>> rows;
    for (const Option &each : options) {
        QString names = each.shortName ? QString("-%1, --%2").arg(QChar(each.shortName)).arg(each.name)
                                       : QString("--%1").arg(each.name);
        if (!each.IsFlag())
            names += QString(" <%1>").arg(each.valueName);
        rows << qMakePair(names, each.help);
    }
    return "Options:\n" + Columns(rows);
}

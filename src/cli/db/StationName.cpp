/*
 * Builds the station name from the machine's host name and process id.
 */
#include "StationName.h"

#include <QSysInfo>

#include <unistd.h>

QString StationName()
{
    return QString("%1 (pid %2)").arg(QSysInfo::machineHostName()).arg(qint64(::getpid()));
}

#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Qt texts in the locale's encoding, as the console writes them.
std::string LocalText(const QString &text);
std::vector<std::string> LocalLines(const QStringList &lines);

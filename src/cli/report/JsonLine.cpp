#include "JsonLine.h"

#include <QJsonDocument>

std::string JsonLine(const QJsonObject &object)
{
    // Compact output never holds a raw newline: strings carry theirs escaped.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

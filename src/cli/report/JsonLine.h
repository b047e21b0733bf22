#pragma once

#include <QJsonObject>

#include <string>

// One JSON event or record as ostrelin-cli writes it: compact, on one line, ended by a
// newline, so that a reader can split a stream of them at newlines.
std::string JsonLine(const QJsonObject &object);

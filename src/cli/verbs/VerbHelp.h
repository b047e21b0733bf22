#pragma once

#include "Verb.h"

#include <QString>

// `ostrelin-cli --help`: the usage of each verb, what each does, the common options.
QString TopHelp(const QString &program);

// `ostrelin-cli VERB --help`: its usage, description, options, argument and epilogue.
QString VerbHelp(const Verb &verb, const QString &program);

#pragma once

#include "SqlDialect.h"

#include <QStringList>

// The schema's versions: version N is reached from N - 1 by MigrationTo(N)'s statements,
// run in one transaction with the version's row. A database at a version above
// SCHEMA_VERSION was written by a newer Ostrelin and is refused.
constexpr int SCHEMA_VERSION = 1;

QStringList MigrationTo(int version, const SqlDialect &dialect);

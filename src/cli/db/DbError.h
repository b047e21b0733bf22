#pragma once

#include <QString>

// Why a database call failed, for the caller to act on (a station stops starting boards
// on Unavailable and retries; every kind at the start is exit status 7), and the text to
// show, which names the database by its URL without the password.
struct DbError
{
    enum class Kind {
        None,
        Unavailable, // cannot connect, the connection was lost, a timeout: retry later
        NewerSchema, // written by a newer Ostrelin: never touched
        Exhausted,   // a serial pool's next serial does not fit its bytes
        Refused,     // anything else the database refused
    };
    Kind kind = Kind::None;
    QString text;
};

#pragma once

#include <netinet/in.h>

#include <string>

// Words for what a UDP socket met, as the counters of a link report them.

// A sender as "ADDRESS:PORT".
std::string SenderText(const sockaddr_in &from);
// Why a send failed, in lower-case words ("network unreachable").
std::string SendErrorWords(int error);

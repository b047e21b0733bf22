/*
 * Formats a UDP sender as its address and host-order port. A send error becomes strerror text with
 * its first letter lowered, except ENETUNREACH, which has fixed words.
 */
#include "SocketText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstring>

std::string SenderText(const sockaddr_in &from)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
}

std::string SendErrorWords(int error)
{
    if (error == ENETUNREACH)
        return "network unreachable";
    std::string words = std::strerror(error);
    if (!words.empty())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

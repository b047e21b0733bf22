/*
 * Routes the engine's port calls to its CEthernet. OpenPort selects ETH; until then PortSelected
 * is USB, so writes and discards do nothing and reads return 0, while GetPortOpenStatus and
 * ClosePort always go to the socket.
 */
#include "BootLoader.h"

void CBootLoader::OpenPort(USHORT skt, const std::string &ip)
{
    PortSelected = ETH;
    Ethernet.OpenUdpPort(skt, ip);
}

BOOL CBootLoader::GetPortOpenStatus()
{
    return Ethernet.GetSocketOpenStatus();
}

void CBootLoader::ClosePort()
{
    Ethernet.CloseUdpPort();
}

void CBootLoader::WritePort(const char *buffer, int bufflen)
{
    if (PortSelected == ETH)
        Ethernet.SendUdpPort(reinterpret_cast<const BYTE *>(buffer), bufflen);
}

USHORT CBootLoader::ReadPort(char *buffer, int bufflen)
{
    if (PortSelected == ETH)
        return Ethernet.ReadUdpPort(reinterpret_cast<BYTE *>(buffer), bufflen);
    // No bytes read is the only result for a port type other than ETH.
    return 0;
}

void CBootLoader::DiscardPortInput()
{
    if (PortSelected == ETH)
        Ethernet.DiscardPendingDatagrams();
}

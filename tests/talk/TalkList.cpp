/*
 * Prints each port that ListSerialPorts returns as eight name=value lines, then the result line a
 * method run ends with. A text thrown while listing goes to stderr with a false result line and
 * exit code 1.
 */
#include "tests/talk/TalkList.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device/enum/EnumSerial.h"

int TalkList(int baud, uint8_t address)
{
    std::vector<SSerInfo> ports;
    try {
        ListSerialPorts(ports, false, baud, address);
    } catch (const std::string& text) {
        std::fprintf(stderr, "kr7700-talk: %s\n", text.c_str());
        std::printf("result=false flags=0x00000 status=0x0000\n");
        return 1;
    }
    // With no ports found, only the result=true line is printed.
    for (const SSerInfo& p : ports) {
        std::printf("port=%s\n", p.strPortName);
        std::printf("path=%s\n", p.strDevPath);
        std::printf("friendly=%s\n", p.strFriendlyName);
        std::printf("description=%s\n", p.strPortDesc);
        std::printf("container=%s\n", p.strContainerId);
        std::printf("busy=%d\n", int(p.bBusy));
        std::printf("probe=%s\n", p.strProbe);
        std::printf("address=%d\n", int(p.nAddress));
    }
    std::printf("result=true flags=0x00000 status=0x0000\n");
    return 0;
}

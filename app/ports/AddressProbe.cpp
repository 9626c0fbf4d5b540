#include "app/ports/AddressProbe.h"

#include <QLoggingCategory>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/commands/CommandFormats.h"
#include "device/commands/CommandFormatter.h"
#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

Q_LOGGING_CATEGORY(lcProbe, "kr.ports.probe", QtWarningMsg)

namespace {
constexpr uint8_t kCmdInterface = 0x4B;
}

TProbeResult ProbeDeviceAddress(const TProbeRequest& request, CKr7700Device* lockOwner)
{
    TProbeResult result;
    // Without its format the extended address can't be encoded: a frame without it would ask
    // something else.
    if (request.Binary && CommandFormatTable[kCmdInterface].Out[0] == '\0') {
        result.Outcome = TProbeOutcome::NoFormat;
        return result;
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (lockOwner) {
        lock = std::unique_lock<std::recursive_mutex>(lockOwner->Lock, std::try_to_lock);
        if (!lock.owns_lock()) {
            result.Outcome = TProbeOutcome::Busy;
            return result;
        }
    }

    HANDLE port = request.Handle;
    bool ownPort = false;
    if (!port) {
        const QByteArray path = request.PortPath.toLocal8Bit();
        CurrentDcb.BaudRate = static_cast<DWORD>(request.ScanBaud);
        if (CurrentDcb.ByteSize >= 5) {
            DCB dcb = CurrentDcb;
            COMMTIMEOUTS timeouts = CurrentTimeouts;
            port = OpenCOM(path.constData(), request.ScanBaud, &dcb, &timeouts);
        } else {
            // No port settings known yet (nothing stored, nothing opened): the line defaults.
            port = OpenCOM(path.constData(), request.ScanBaud, nullptr, nullptr);
        }
        if (!port)
            return result;
        ownPort = true;
    }
    struct TCloser {
        HANDLE port;
        bool own;
        ~TCloser()
        {
            if (own)
                CloseCOM(port);
        }
    } closer{port, ownPort};

    unsigned address = 0;
    char advText[5] = {0};
    const QByteArray text = request.AddressText.toLatin1();
    if (std::sscanf(text.constData(), "%2x-%4s", &address, advText) < 1 || address > 127)
        return result;

    uint8_t data[kFormatterBufferSize];
    uint8_t length = 0;
    if (request.Binary) {
        if (!ParseRequest(kCmdInterface, advText, &length, data, sizeof data))
            return result;
    } else {
        length = static_cast<uint8_t>(std::strlen(advText));
        std::memcpy(data, advText, length);
    }

    PurgeCOM(port);
    if (!TxFrame(port, static_cast<uint8_t>(address), kCmdInterface, length, data))
        return result;
    uint8_t replyAddress = 0, replyCommand = 0, replyLength = 0;
    uint8_t reply[256];
    std::memset(reply, 0, sizeof reply);
    // The port's own read form with the probe's wait: nothing shared is written, and the port
    // keeps its time-outs for whoever reads it next.
    COMMTIMEOUTS readForm{MAXDWORD, MAXDWORD, request.TimeoutMs, 0, 1000};
    comm::GetCommTimeouts(port, &readForm);
    if (!RxFrameTimed(port, &readForm, request.TimeoutMs, &replyAddress, &replyCommand, &replyLength, reply))
        return result;
    // Interface, WAKE form, baud index and the status word.
    if (replyCommand != kCmdInterface || replyLength < 5 || reply[replyLength - 1] != 0) {
        qCDebug(lcProbe, "probe reply refused: command %02X, %d bytes", replyCommand, replyLength);
        return result;
    }
    if (request.Binary) {
        char rendered[kFormatterBufferSize];
        std::memset(rendered, 0, sizeof rendered);
        if (!FormatReply(replyCommand, replyLength, reply, rendered, 0, sizeof rendered))
            return result;
    }
    result.Outcome = TProbeOutcome::Found;
    result.Interface = reply[0];
    result.Firmware = reply[0] == 0 ? QStringLiteral("RS232") : QStringLiteral("RS485 (network)");
    // A reply without an address byte came from the address that was asked.
    result.Address = replyAddress ? replyAddress : static_cast<int>(address);
    return result;
}

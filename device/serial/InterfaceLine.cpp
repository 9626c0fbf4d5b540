/*
 * Sends the same frame set at every speed of the interface, for a controller whose present speed
 * is unknown, over a line abstraction and the worker's pauses and stop requests. The plain port
 * helpers forward to the line-setup and comm layers and turn their error codes into text.
 */
#include "device/serial/InterfaceLine.h"

#include <iterator>

#include "device/serial/LineSetup.h"
#include "platform/thread/StoppableWorker.h"

int InterfaceSpeedIndex(int baud)
{
    // A linear search; any baud rate not in the table maps to index 1.
    for (int i = 0; i < int(std::size(kInterfaceSpeeds)); ++i)
        if (kInterfaceSpeeds[i] == baud)
            return i;
    return 1;
}

bool ValidInterfaceAccessCode(std::string_view code)
{
    if (code.size() != 4)
        return false;
    // A char outside 0x20..0x7E fails, whether char is signed (bytes from 0x80 up are negative) or
    // unsigned.
    for (char c : code)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool SetUpInterfaceLine(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& cause)
{
    const TLineSetUp setUp = ApplyLineSettings(port, dcb, timeouts);
    // When both steps failed, only the state error is reported; `cause` is left untouched when
    // neither failed.
    if (setUp.StateError != ERROR_SUCCESS)
        cause = LineErrorText(setUp.StateError);
    else if (setUp.TimeoutsError != ERROR_SUCCESS)
        cause = "the time-outs were refused: " + LineErrorText(setUp.TimeoutsError);
    return setUp.Done();
}

void PurgeInterfaceLine(HANDLE port) { PurgeLine(port); }

bool SetInterfaceLineSpeed(HANDLE port, const DCB& dcb, std::string& cause)
{
    if (comm::SetCommState(port, &dcb))
        return true;
    const DWORD error = comm::GetLastError();
    // A failed call that left no error code is given ERROR_GEN_FAILURE, so `cause` never carries a
    // success text.
    cause = LineErrorText(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
    return false;
}

TFrameSetsSent SendAtEverySpeed(TInterfaceLine& line, TStoppableWorker& worker, DCB dcb,
                                const COMMTIMEOUTS& timeouts, const std::vector<TFrameStep>& steps,
                                std::chrono::milliseconds pauseAfter, const std::function<bool(size_t)>& write,
                                const std::function<void(int speed, int pass)>& atSpeed)
{
    TFrameSetsSent sent;
    // The result counted so far is returned with the refused speed, keeping WholeSets and AnySent
    // from earlier speeds.
    auto refused = [&sent](DWORD speed) {
        sent.RefusedSpeed = int(speed);
        return sent;
    };
    line.Purge();
    if (!line.Setup(dcb, timeouts, sent.Cause))
        return refused(dcb.BaudRate);

    std::vector<bool> written(steps.size());
    int pass = 0;
    for (int speed : kInterfaceSpeeds) {
        // A stop is checked only before each speed, so a pass that has begun is sent to its end.
        if (worker.StopRequested())
            break;
        if (atSpeed)
            atSpeed(speed, ++pass);
        dcb.BaudRate = static_cast<DWORD>(speed);
        if (!line.SetSpeed(dcb, sent.Cause))
            return refused(dcb.BaudRate);
        bool whole = true;
        for (size_t i = 0; i < steps.size(); ++i) {
            worker.Pause(steps[i].Pause);
            const int after = steps[i].After;
            // A frame whose prerequisite did not go out is not written and counts as not sent.
            // written[after] holds this pass's result only when after < i; otherwise it holds the
            // previous pass's result, or false on the first pass.
            written[i] = (after < 0 || written[size_t(after)]) && write(i);
            sent.AnySent = sent.AnySent || written[i];
            whole = whole && written[i];
        }
        worker.Pause(pauseAfter);
        // With an empty step list, every pass counts as whole.
        sent.WholeSets += whole ? 1 : 0;
    }
    return sent;
}

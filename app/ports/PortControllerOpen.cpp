// TPortController: opening and closing the marked ports ("Open" and "Close").
#include "app/ports/PortController.h"

#include <set>
#include <thread>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/LineWatch.h"
#include "app/ports/PortControllerShared.h"
#include "device/serial/SerialPort.h"

// Opens the closed, marked rows of the first marked command row's group while holding the device's
// lock. Returns false with no device, no marked command row or a busy lock. Otherwise it returns
// true, even when every port failed, because the failures are shown in a box.
bool TPortController::Open()
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return false;
    host_.OpeningPorts();

    const int first = list_.FirstMarkedCommand();
    if (first < 0)
        return false;
    // The slots change below: a worker's transfer must not be using them. Held until every port
    // is registered, so no transfer starts on a half-registered pair either.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return false;
    }
    ++linkEpoch_;
    WatchExchanges(*device);
    list_.SetCurrentRow(first);
    // Only rows of this group are opened. The first row's ID is kept so that it can still be found
    // when no command port ends up open.
    const int group = list_.Row(first).ID_Group;
    const int rememberedId = list_.Row(first).ID;

    int opened = 0;
    bool assigned = false;
    QStringList failures;   // "ttyUSB0: No such file or directory"
    // Only the last failure's code is kept. The error box shows it together with the names of all
    // the ports that failed.
    DWORD failureCode = ERROR_SUCCESS;
    int streamOnly = -1;    // a marked command row opened without an address
    QString telemetryOffFailure;
    {
        TWait wait(host_, QStringLiteral("Opening %1 and asking the controller at address %2...")
                              .arg(list_.Row(first).PortName, AddressText(list_.Row(first).DevAddress)));
        TSerialPortList::TDetach detach(list_);
        // The command port first: the no-command port's "telemetry off" request needs it registered.
        std::vector<int> order;
        // Pass 0 takes the command-marked rows and pass 1 the rows with only the second mark, so a
        // row with both marks is taken once. Example: A (first mark), B (second), C (both) gives
        // the order A, C, B.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < list_.Count(); ++i) {
                const TPortRow& r = list_.Row(i);
                if (r.ID_Group != group || r.State != psClosed)
                    continue;
                if (pass == 0 ? r.Selected1 : (!r.Selected1 && r.Selected2))
                    order.push_back(i);
            }
        }

        for (int i : order) {
            const TPortRow& r = list_.Row(i);
            const QByteArray path = PortPath(r).toLocal8Bit();
            if (!AccessCOM(path.constData())) {
                failureCode = comm::GetLastError();
                failures << r.PortName;
                continue;
            }
            HANDLE handle = nullptr;
            // With the baud page selected, the scan's speed (19200 without a ScanBaud) goes into
            // CurrentDcb, and OpenCOM gets copies of the settings. Otherwise the port opens at
            // 19200 with no explicit settings.
            if (pageBaudSelected_) {
                CurrentDcb.BaudRate = static_cast<DWORD>(ScanBaud ? ScanBaud() : 19200);
                DCB dcb = CurrentDcb;
                COMMTIMEOUTS timeouts = CurrentTimeouts;
                handle = OpenCOM(path.constData(), int(CurrentDcb.BaudRate), &dcb, &timeouts);
            } else {
                handle = OpenCOM(path.constData(), 19200, nullptr, nullptr);
            }
            if (!handle) {
                failureCode = comm::GetLastError();
                failures << r.PortName;
                continue;
            }
            ++opened;
            PurgeCOM(handle);

            // The first opened row with an address of 1 or more becomes the command port, and
            // every later row is a stream port. A command-marked row with address 0 opened before
            // that is kept in streamOnly, and the latest such row wins.
            const bool isCommand = !assigned && r.DevAddress >= 1;
            if (!assigned && !isCommand && r.Selected1)
                streamOnly = i;
            list_.Edit(i, [&](TPortRow& x) {
                x.bOpened = true;
                x.State = psOpen;
                x.Handle = TPortRow::HandleValue(handle);
                x.OpenDcb = CurrentDcb;
                x.OpenTimeouts = CurrentTimeouts;
                x.CommandInterface = isCommand ? 1 : 0;
                x.Link = lkNone;
                x.LinkNote.clear();
            });
            // The address and group reach the device before the slot is registered and
            // AfterConnect reads the controller at that address.
            if (isCommand) {
                device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
                device->PortGroup = r.ID_Group;
                assigned = true;
            }
            list_.SetCurrentRow(i);
            list_.RunRowChanged();

            TPortSlot slot;
            InitPortSlot(slot);
            slot.Number = PortNumber(r.PortName);
            slot.PortNumber = slot.Number;
            slot.Baud = pageBaudSelected_ ? pageBaud_ : 19200;
            slot.Handle = handle;
            slot.Settings = CurrentDcb;
            slot.Timeouts = CurrentTimeouts;
            slot.Open = 1;
            slot.CommandInterface = assigned ? 1 : 0;
            slot.WakeSymbolic = r.WakeMode != 0 ? 1 : 0;
            // The command slot takes the first place of RegisterPorts and is read at once. Any
            // other port takes the second place.
            if (isCommand) {
                device->RegisterPorts(&slot, nullptr);
                AfterConnect(i);
            } else {
                device->RegisterPorts(nullptr, &slot);
                // Telemetry off goes through the command port; without an answering controller
                // there is nobody to ask.
                if (const int command = CommandRow(); command >= 0 && list_.Row(command).Connected())
                    if (!device->SetTelemetryMask(10, 0) || (device->GetStatusWord() & 0xFF) != 0)
                        telemetryOffFailure = QStringLiteral("The telemetry output (0x40) was not switched off "
                                                             "when %1 was opened: %2; the controller may be "
                                                             "sending telemetry already.")
                                                  .arg(r.PortName, CommandFailureText(*device));
                // Telemetry starts even when switching it off failed or was not tried. A failed
                // request or a nonzero low status byte counts as a failure, and only the last
                // failure text is kept.
                device->StartTelemetry();
            }
        }

        // The current row becomes the first open row holding the command interface. If there is
        // none, it is the row found by the remembered ID.
        int target = -1;
        for (int i = 0; i < list_.Count() && target < 0; ++i)
            if (list_.Row(i).IsOpen() && list_.Row(i).CommandInterface == 1)
                target = i;
        if (target < 0)
            target = list_.FindID(rememberedId);
        list_.SetCurrentRow(target);
    }
    list_.RunRowChanged();

    // When the current row is connected and the device has a connection text, the row takes the
    // device's wake mode so the two match.
    if (const TPortRow* row = list_.Current(); row && row->Connected() && row->WakeMode != device->WakeSymbolic &&
                                               !device->ConnectionText.isEmpty())
        list_.Edit(list_.CurrentRow(), [&](TPortRow& x) { x.WakeMode = device->WakeSymbolic; });

    // Shown only when no command port was assigned and a command-marked row opened with address 0.
    if (!assigned && streamOnly >= 0) {
        // Opened, but not as a command port: say why nothing was read instead of looking idle.
        banner_ = TBannerView{};
        banner_.Label39 = QStringLiteral("No controller information was read: the device address of %1 is 0x00")
                              .arg(list_.Row(streamOnly).PortName);
        banner_.Label40 = QStringLiteral("(the port was opened for telemetry only; give it an address from 0x01 to "
                                         "0x7F, close it and open it again)");
        banner_.Look = TBannerView::Warning;
        host_.EnableDeviceActions(false);
        host_.ShowConnectionState();
    }
    // With no port opened, the grid and menu button are left as they were.
    if (opened > 0) {
        host_.SetMenuButtonEnabled(true);
        host_.SetGridEnabled(false);
    }
    // The slots are settled: a box waits for the user, and no worker may wait on this lock
    // meanwhile.
    lock.unlock();
    if (!telemetryOffFailure.isEmpty())
        host_.ShowStatusMessage(telemetryOffFailure);
    if (!failures.isEmpty())
        ShowSystemError(failureCode, QStringLiteral("Error"),
                        QStringLiteral("%1 could not be opened: ").arg(failures.join(QStringLiteral(", "))));
    return true;
}

// Reads the controller at the device's current address, then sets the row's link state and the
// banner. Returns false when nobody answered, and the port stays open. Returns true on an answer,
// and items left unread turn the banner into a warning.
bool TPortController::AfterConnect(int row)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    if (!device)
        return false;
    TDeviceInfoReport report;
    {
        TWait wait(host_, QStringLiteral("Reading the controller at address %1 on %2...")
                              .arg(AddressText(device->GetAddress()), list_.Row(row).PortName));
        ReadDeviceInfo(*device, *status_, ClearDumps, &report);
    }
    if (StatusChanged)
        StatusChanged(*status_);

    // The read's own exchanges are summed up below: they must not overwrite what it found.
    ++linkEpoch_;
    noReplyShown_ = false;
    const TPortRow& r = list_.Row(row);
    if (!report.Answered) {
        // Open, but nobody there: the port stays open so another address can be tried.
        const bool gone = LineHungUp(r.PortHandle());
        const QString cause = gone ? QStringLiteral("the port is gone") : report.Cause;
        list_.Edit(row, [&](TPortRow& x) {
            x.Link = gone ? lkLost : lkSilent;
            x.LinkNote = cause;
        });
        banner_ = TBannerView{};
        banner_.Label39 = gone ? QStringLiteral("connection lost: the port is gone")
                               : QStringLiteral("No controller answered at address %1, %2")
                                     .arg(AddressText(device->GetAddress()), PortBaudText(r));
        banner_.Label40 = QStringLiteral("(%1 on %2)").arg(cause, r.PortName);
        banner_.Look = TBannerView::Bad;
        communication_.GroupCaption = QStringLiteral("Current settings for connection");
        ShowCommunicationFor(list_.Row(row));
        host_.EnableDeviceActions(false);
        host_.ShowConnectionState();
        return false;
    }
    list_.Edit(row, [&](TPortRow& x) {
        x.Link = lkConnected;
        x.LinkNote = report.Cause;
    });
    TemperatureOffset = OffsetForUnits(device->TemperatureUnits);
    host_.UpdateUnitLabels();
    host_.AfterDeviceInfo();

    const TPortRow& connected = list_.Row(row);
    // Example: InfoText "Unit" and FirmwareText "1.2" give "Unit (1.2)". With both empty, the head
    // falls back to the address, as in "Controller at address 0x05".
    QString head = device->InfoText;
    if (!device->FirmwareText.isEmpty())
        head += QStringLiteral(" (") + device->FirmwareText + QLatin1Char(')');
    if (head.trimmed().isEmpty())
        head = QStringLiteral("Controller at address %1").arg(AddressText(device->GetAddress()));
    banner_ = TBannerView{};
    banner_.Label39 = head.trimmed();
    // Example without a connection text on ttyUSB0: "connected at <speed> (ttyUSB0)". When the
    // read left items out, "; not read: ..." and the cause follow.
    const QString connection = device->ConnectionText.isEmpty()
                                   ? QStringLiteral("connected at ") + PortBaudText(connected)
                                   : device->ConnectionText;
    banner_.Label40 = connection + QStringLiteral(" (") + connected.PortName + QLatin1Char(')');
    if (!report.NotRead.isEmpty())
        banner_.Label40 += QStringLiteral("; not read: %1 (%2)").arg(report.NotRead.join(QStringLiteral(", ")), report.Cause);
    banner_.Connected = true;
    banner_.Look = report.NotRead.isEmpty() ? TBannerView::Good : TBannerView::Warning;
    connectedBanner_ = banner_;
    communication_.GroupCaption = device->ConnectionText.isEmpty() ? QStringLiteral("Current settings for connection")
                                                                   : device->ConnectionText;
    ShowCommunicationFor(connected);
    host_.EnableDeviceActions(true);
    host_.ShowConnectionState();
    return true;
}

// Retries CloseAllPorts every 20 ms until it succeeds or closeWait_ has passed, and makes one try
// even with a zero wait. Example: 100 ms allows about six tries.
bool TPortController::CloseCommandPorts(TKR7700Adv& device)
{
    // A worker's transaction (the Z-meter's ping) may hold the object for a moment; the ports
    // must not be marked closed while it still has them.
    const auto deadline = std::chrono::steady_clock::now() + closeWait_;
    for (;;) {
        if (device.CloseAllPorts())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Closes every open row after saving the settings it was opened with. The command slot closes
// through CloseCommandPorts, the stream slot under the device's lock, and any other port directly.
// Returns false when a port stayed open; rows that did close stay closed.
bool TPortController::Close()
{
    host_.CloseMonitor();
    TKR7700Adv* device = device_ ? device_() : nullptr;
    bool allClosed = true;
    bool saveFailed = false;
    QString saveError;
    {
        TWait wait(host_, QStringLiteral("Closing the ports..."));
        TSerialPortList::TDetach detach(list_);
        // Holds the handles already closed in this loop, so a row sharing one is only marked
        // closed.
        std::set<HANDLE> closedThisPass;
        for (int i = 0; i < list_.Count(); ++i) {
            const TPortRow& r = list_.Row(i);
            if (!r.IsOpen())
                continue;
            // Each open port keeps the settings it was opened with; ports that weren't open keep
            // whatever they had stored.
            QString error;
            // Settings are saved before closing, so a port that fails to close is saved again on
            // the next Close. Only the last save error reaches the box.
            if (!settings_.SavePortSettings(r.OpenDcb, r.OpenTimeouts, r.CommandInterface, r.WakeMode,
                                            r.DevAdvAddress, r.DevAddress, r.PortName, &error)) {
                saveFailed = true;
                saveError = error;
            }

            const HANDLE handle = r.PortHandle();
            bool closed = false;
            if (closedThisPass.count(handle)) {
                closed = true;
            } else if (device && device->Ports[0].Open && device->Ports[0].Handle == handle) {
                // Both slots' handles are read before CloseAllPorts runs, so a stream row later in
                // the list counts as closed without touching the device again.
                const HANDLE slotHandles[2] = {device->Ports[0].Handle,
                                               device->Ports[1].Open ? device->Ports[1].Handle : nullptr};
                closed = CloseCommandPorts(*device);
                if (closed)
                    closedThisPass.insert(std::begin(slotHandles), std::end(slotHandles));
            } else if (device && device->Ports[1].Open && device->Ports[1].Handle == handle) {
                // Telemetry stops before the stream handle closes, and the slot is cleared inside
                // the lock. WithLock's result decides whether the row counts as closed.
                closed = device->WithLock([&] {
                    device->StopTelemetry(true);
                    CloseCOM(handle);
                    device->Ports[1].Handle = nullptr;
                    device->Ports[1].Open = 0;
                });
            } else {
                // Not (or no longer) in a slot of the object: this window holds it alone.
                CloseCOM(handle);
                closed = true;
            }
            if (closed) {
                closedThisPass.insert(handle);
                list_.Edit(i, [](TPortRow& x) {
                    x.bOpened = false;
                    x.State = psClosed;
                    x.Handle = kNoHandle;
                    x.CommandInterface = 0;
                    x.Link = lkNone;
                    x.LinkNote.clear();
                });
            } else {
                allClosed = false;
            }
        }
    }
    list_.RunRowChanged();

    if (saveFailed)
        Prompts().Message(nullptr, QStringLiteral("Error"), saveError, QMessageBox::Information, QMessageBox::Ok);

    // The banner and host controls stay as they were, and the rows that did close stay closed.
    if (!allClosed) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The controller is busy with another transfer, so its port stays open.\n"
                                         "Wait until the transfer ends and press Close again."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    banner_ = TBannerView{};
    banner_.Label39 = QStringLiteral("Select and open port to which the device is connected");
    communication_.GroupCaption = QStringLiteral("Current settings for connection");
    host_.ShowDisconnected();
    host_.EnableDeviceActions(false);
    host_.SetGridEnabled(true);
    host_.SetMenuButtonEnabled(false);
    host_.PortsClosed();
    return true;
}

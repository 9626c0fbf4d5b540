// TPortController: the communication page's Apply, the RS-485 address selection and the
// interface switch of the port menu, and taking over a restored address.
#include "app/ports/PortController.h"

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/AddressProbe.h"
#include "app/ports/PortControllerShared.h"
#include "device/commands/CommandFormats.h"

void TPortController::SetEditAddress(int address, int advAddress)
{
    // Formats the terminal's address as two hex digits, a dash and four hex digits (address 5 with
    // 0x0200 gives "05-0200" in whatever case Hex uses); the masks keep both parts at those
    // widths. SelectDeviceAddress reads the first two characters back as hex, so this layout has
    // to stay.
    editAddress_ = Hex(address & 0xFF, 2) + QLatin1Char('-') + Hex(advAddress & 0xFFFF, 4);
    host_.EditAddressChanged(editAddress_);
}

// Sends only what differs from what is known, in a fixed order: the device address, then the
// advanced address, then the interface settings. A failed step stops the later ones. False when
// nothing could be tried, the input is bad, the user declines or any send fails; true also when
// nothing needed sending.
bool TPortController::CommunicationApply(const TCommunicationInput& input)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    if (!device || current < 0)
        return false;
    // Every box here is modal with only OK, so the caller cannot branch on the answer.
    auto tell = [this](const QString& caption, const QString& text, QMessageBox::Icon icon) {
        Prompts().Message(nullptr, caption, text, icon, QMessageBox::Ok);
    };
    // A row that is open but not connected is refused too. The reason shown is "not open" first,
    // then the row's own link note, then the generic "no controller answers".
    if (!list_.Row(current).Connected()) {
        const TPortRow& r = list_.Row(current);
        const QString why = !r.IsOpen() ? QStringLiteral("the port is not open")
                            : r.LinkNote.isEmpty() ? QStringLiteral("no controller answers on it")
                                                   : r.LinkNote;
        tell(QStringLiteral("Warning"),
             QStringLiteral("Nothing was sent: the controller on %1 is not connected (%2).").arg(r.PortName, why),
             QMessageBox::Warning);
        return false;
    }

    bool ok = false;
    // The advanced address box is read as hex after trimming: "0200" gives 512, and an empty or
    // non-hex box fails the parse and goes to the error log instead of the controller.
    const int adv = input.AdvAddressText.trimmed().toInt(&ok, 16);
    if (!ok || adv < 0 || adv > 0xFFFF) {
        ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(input.AdvAddressText));
        return false;
    }
    // An empty box would go out as index 255: the controller must never be sent a speed or
    // interface it has no number for.
    if (input.Interface < 0 || input.Interface > 1 || input.WakeMode < 0 || input.WakeMode > 1 ||
        input.BaudIndex < 0 || input.BaudIndex >= kBauds.size()) {
        // This case ends with a box the user sees, not an error log entry.
        tell(QStringLiteral("Warning"), QStringLiteral("Choose the command interface and the baud rate first."),
             QMessageBox::Warning);
        return false;
    }

    // Only what differs from what the controller reported goes out.
    const bool interfaceKnown = !device->ConnectionText.isEmpty();
    // The address is compared with the row, not read back from the controller, so a row that
    // already holds the typed address sends nothing for it.
    const bool addressChanged = input.Address != list_.Row(current).DevAddress;
    const bool advChanged = adv != list_.Row(current).DevAdvAddress;
    // With no ConnectionText the controller's settings were never read, so settingsChanged is
    // always true and the settings go out even if they match.
    const bool settingsChanged = !interfaceKnown || input.Interface != device->InterfaceRs485 ||
                                 input.BaudIndex != device->BaudIndex || input.WakeMode != device->WakeSymbolic;
    // Returns true: nothing to send counts as success.
    if (!addressChanged && !advChanged && !settingsChanged) {
        tell(QStringLiteral("Information"), QStringLiteral("Nothing to apply: the controller already uses these settings."),
             QMessageBox::Information);
        return true;
    }
    const QString newSettings = SettingsText(input.Interface, input.WakeMode, input.BaudIndex);
    // Looked up here because the row's open speed, the scan box and the closing text all use it;
    // BaudIndex was range-checked against kBauds above.
    const int newBaud = kBauds.at(input.BaudIndex).toInt();
    // Only an interface or speed change asks first, and No is the default button; address changes
    // are sent without a question because they do not end the connection.
    if (settingsChanged) {
        // The controller answers the request and then talks the new way: this connection ends.
        const QString now = interfaceKnown ? SettingsText(device->InterfaceRs485, device->WakeSymbolic, device->BaudIndex)
                                           : QStringLiteral("settings this program could not read");
        const QString question = QStringLiteral("The controller is to use %1 from now on (it uses %2 now).\n"
                                                "That ends the present connection: afterwards the port has to be "
                                                "opened again with the new settings.\n\nApply?")
                                     .arg(newSettings, now);
        if (Prompts().Message(nullptr, QString::fromLatin1(kProgramTitle), question, QMessageBox::Question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return false;
    }

    // Each step adds one line to done or failed, and a single box after the wait reports all of
    // them.
    QStringList done, failed;
    {
        // The wait scope closes before ShowPortState and the result box, so the busy state ends
        // before the user is asked to read anything.
        TWait wait(host_, QStringLiteral("Sending the connection settings to the controller..."));
        if (addressChanged) {
            // On success the row takes the new address first, and the object is re-addressed from
            // the row, so the next request (the advanced address, the settings) reaches the
            // controller at its new address.
            if (device->SetNetworkAddress(static_cast<uint8_t>(input.Address))) {
                list_.Edit(current, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(input.Address); });
                const TPortRow& r = list_.Row(current);
                device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
                SetEditAddress(r.DevAddress, r.DevAdvAddress);
                communication_.Address = r.DevAddress;
                done << QStringLiteral("The device address is now %1.").arg(AddressText(r.DevAddress));
            } else {
                // CommandFailed supplies the reason and may mark the connection lost when the line
                // is gone.
                failed << QStringLiteral("The device address was not changed: %1.").arg(CommandFailed());
            }
        }
        // No command goes out for the advanced address. Only the row, the object and the terminal
        // field take it, and only when the device address step did not fail.
        if (advChanged && failed.isEmpty()) {
            list_.Edit(current, [&](TPortRow& x) { x.DevAdvAddress = static_cast<uint16_t>(adv); });
            const TPortRow& r = list_.Row(current);
            device->SetAddress(static_cast<uint8_t>(r.DevAddress), r.DevAdvAddress);
            SetEditAddress(r.DevAddress, r.DevAdvAddress);
            communication_.AdvAddressText = Hex(adv, 4);
        }
        // oldBaudIndex is -1 when the settings were unknown, so the speed then always counts as
        // changed below.
        if (settingsChanged && failed.isEmpty()) {
            const int oldBaudIndex = interfaceKnown ? device->BaudIndex : -1;
            if (device->WriteInterfaceSettings(static_cast<uint8_t>(input.Interface),
                                               static_cast<uint8_t>(input.BaudIndex),
                                               static_cast<uint8_t>(input.WakeMode))) {
                // The object's copy takes the written values, so a second Apply with the same
                // input finds nothing to send.
                device->InterfaceRs485 = static_cast<uint8_t>(input.Interface);
                device->BaudIndex = static_cast<uint8_t>(input.BaudIndex);
                device->WakeSymbolic = static_cast<uint8_t>(input.WakeMode);
                device->ConnectionText = ConnectionTextOf(device->InterfaceRs485, device->WakeSymbolic, device->BaudIndex);
                communication_.Interface = input.Interface;
                communication_.BaudIndex = input.BaudIndex;
                communication_.WakeMode = input.WakeMode;
                communication_.GroupCaption = device->ConnectionText;
                // Only a real speed change touches the row's open DCB and the scan box; an
                // interface-only change leaves both alone.
                if (input.BaudIndex != oldBaudIndex) {
                    // The next Open uses the new speed; the port itself stays at its speed
                    // until it is closed, and nothing here claims otherwise.
                    list_.Edit(current, [&](TPortRow& x) { x.OpenDcb.BaudRate = static_cast<DWORD>(newBaud); });
                    host_.SetScanBaud(newBaud);
                }
                // Index 1 is RS-485, as in TCommunicationView; that path tells the user the
                // controller now listens on its RS-485 line.
                const QString next = input.Interface == 1
                                         ? QStringLiteral("Close the port: the controller now takes commands on its "
                                                          "RS-485 line at %1 baud.")
                                               .arg(newBaud)
                                         : QStringLiteral("Close the port and open it again at %1 baud.").arg(newBaud);
                // The row is marked as changed, not lost, and its note explains why nothing
                // answers any more; device actions are switched off because this connection has
                // ended.
                list_.Edit(current, [&](TPortRow& x) {
                    x.Link = lkChanged;
                    x.LinkNote = QStringLiteral("the controller's connection settings changed");
                });
                // The banner starts from a default view, so Connected is false, and it stays a
                // warning until the port is opened again.
                banner_ = TBannerView{};
                banner_.Label39 = QStringLiteral("The controller now uses ") + newSettings;
                banner_.Label40 = QStringLiteral("(") + next + QLatin1Char(')');
                banner_.Look = TBannerView::Warning;
                host_.EnableDeviceActions(false);
                host_.ShowConnectionState();
                done << QStringLiteral("The controller now uses %1.").arg(newSettings) << next;
            } else {
                failed << QStringLiteral("The interface settings were not changed: %1.").arg(CommandFailed());
            }
        }
    }
    // Runs whatever the outcome, because the row may have changed even when a later step failed.
    host_.ShowPortState();
    if (failed.isEmpty())
        tell(QStringLiteral("Information"), done.join(QLatin1Char('\n')), QMessageBox::Information);
    else
        tell(QStringLiteral("Error"), (done + failed).join(QLatin1Char('\n')), QMessageBox::Warning);
    return failed.isEmpty();
}

// Proposes the terminal field's first two hex digits as a decimal number ("1F-0200" proposes 31),
// asks for 1..127 and probes that address. A found controller on an open port may become the
// command port; a probe that finds nobody leaves the row and the field as they were.
void TPortController::SelectDeviceAddress()
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    if (!device || current < 0)
        return;
    bool ok = false;
    // A field whose first two characters are not hex goes to the error log and nothing is asked.
    const int proposed = editAddress_.left(2).toInt(&ok, 16);
    if (!ok) {
        ConversionError(QStringLiteral("'$%1' is not a valid integer value").arg(editAddress_.left(2)));
        return;
    }
    QString answer = QString::number(proposed);
    // Cancel in the input box ends here, before the lock is taken and before the row changes.
    if (!Prompts().InputText(nullptr, QStringLiteral("Select device address"), QStringLiteral("Input number (1-127):"),
                             answer))
        return;
    const int address = answer.trimmed().toInt(&ok, 10);
    if (!ok) {
        ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(answer));
        return;
    }
    if (address < 1 || address > 127) {
        ConversionError(QStringLiteral("'%1' is not a device address (1-127)").arg(answer));
        return;
    }

    // The probe talks on the port and may put it into the command slot: both only between a
    // worker's transfers.
    auto lock = device->TryLock();
    if (!lock.owns_lock()) {
        ShowBusy();
        return;
    }
    // What the row and the terminal said before: a probe that finds nobody leaves them so.
    const uint16_t oldAddress = list_.Row(current).DevAddress;
    const QString oldEditAddress = editAddress_;
    // The row and field take the tried address before the probe, with the advanced part fixed at
    // 0x0200, because the request's AddressText comes from editAddress_.
    list_.Edit(current, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(address); });
    SetEditAddress(address, 0x0200);

    TProbeOutcome outcome = TProbeOutcome::NotFound;
    {
        // While detached, the edits below do not fire the row-change handler; RunRowChanged at the
        // end runs it once.
        TSerialPortList::TDetach detach(list_);
        const TPortRow& r = list_.Row(current);
        TProbeRequest request;
        request.Handle = r.PortHandle();
        request.PortPath = PortPath(r);
        request.AddressText = editAddress_;
        request.Binary = true;
        request.ScanBaud = ScanBaud ? ScanBaud() : 19200;
        request.TimeoutMs = probeTimeoutMs_;
        // Without an open handle the probe uses the port path, and the global CurrentDcb takes the
        // scan speed first.
        if (!request.Handle)
            CurrentDcb.BaudRate = static_cast<DWORD>(request.ScanBaud);
        TProbeResult result;
        // The telemetry reader must not take the probe's reply off a stream port.
        const bool streamPort = request.Handle && device->Ports[1].Open && device->Ports[1].Handle == request.Handle;
        if (streamPort)
            device->StopTelemetry(true);
        {
            TWait wait(host_, QStringLiteral("Asking address %1 on %2 for its interface settings...")
                                  .arg(AddressText(address), r.PortName));
            result = ProbeDeviceAddress(request, device);
        }
        if (streamPort && result.Outcome != TProbeOutcome::Found)
            device->StartTelemetry();
        outcome = result.Outcome;
        // The row takes the address the controller reported and its firmware, not just the number
        // the user typed.
        if (outcome == TProbeOutcome::Found) {
            list_.Edit(current, [&](TPortRow& x) {
                x.Firmware = result.Firmware;
                x.DevAddress = static_cast<uint16_t>(result.Address);
            });
            const TPortRow& row = list_.Row(current);
            const HANDLE handle = row.PortHandle();
            // A closed port only learns what answers on it; an open one becomes the command port
            // unless another port already is.
            const bool commandSlotFree = !device->Ports[0].Open || device->Ports[0].Handle == nullptr;
            // A closed port only records what answered. An open one is bound when it already is
            // the command port or the slot is free; otherwise the current command port stays.
            if (handle && (device->Ports[0].Handle == handle || commandSlotFree)) {
                if (device->Ports[0].Handle != handle) {
                    // A port that was the stream port leaves that slot first, so the same handle
                    // is never in both slots.
                    if (device->Ports[1].Open && device->Ports[1].Handle == handle) {
                        device->StopTelemetry(true);
                        device->Ports[1].Handle = nullptr;
                        device->Ports[1].Open = 0;
                    }
                    TPortSlot slot;
                    InitPortSlot(slot);
                    slot.Number = slot.PortNumber = PortNumber(row.PortName);
                    // The speed comes from the port page when it has one selected, otherwise
                    // 19200; the line settings come from the row's open DCB and timeouts.
                    slot.Baud = pageBaudSelected_ ? pageBaud_ : 19200;
                    slot.Handle = handle;
                    slot.Settings = row.OpenDcb;
                    slot.Timeouts = row.OpenTimeouts;
                    slot.Open = 1;
                    slot.CommandInterface = 1;
                    slot.WakeSymbolic = row.WakeMode != 0 ? 1 : 0;
                    device->RegisterPorts(&slot, nullptr);
                }
                list_.Edit(current, [](TPortRow& x) { x.CommandInterface = 1; });
                device->SetAddress(static_cast<uint8_t>(address), 0x0200);
                // AfterConnect reads the controller on this row and updates the banner and the
                // pages.
                AfterConnect(current);
            }
        } else {
            // Nobody answered, or the probe did not run: the address and the field go back to what
            // they were before.
            list_.Edit(current, [&](TPortRow& x) { x.DevAddress = oldAddress; });
            editAddress_ = oldEditAddress;
            host_.EditAddressChanged(editAddress_);
        }
    }
    // The lock is released before any message box, so a worker is not held up while the user
    // reads.
    lock.unlock();
    if (outcome == TProbeOutcome::NotFound)
        Prompts().Message(nullptr, QStringLiteral("Warning"), QStringLiteral("Device not found!"),
                          QMessageBox::Warning, QMessageBox::Ok);
    else if (outcome == TProbeOutcome::Busy)
        ShowBusy();
    else if (outcome == TProbeOutcome::NoFormat)
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("Nothing was sent: the request format of command 0x4B is missing from "
                                         "\"%1\".").arg(QString::fromLatin1(kCommandFileName)),
                          QMessageBox::Warning, QMessageBox::Ok);
    // Runs the row-change handler held off by the detach, then checks whether the probe left a
    // line hung up.
    list_.RunRowChanged();
    CheckLines();
}

void TPortController::TryConnection()
{
    // A second start while a switch runs is ignored without a message.
    if (switch_.Running())
        return;
    // What is missing is said before anything is asked: a port, then the code, then the question.
    const TPortRow* row = list_.Current();
    if (!row) {
        Prompts().Message(nullptr, QStringLiteral("Warning"), QStringLiteral("Choose the port of the controller first."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    const QByteArray code = AccessCode ? AccessCode() : QByteArray();
    if (!ValidAccessCode(code)) {
        Prompts().Message(nullptr, QStringLiteral("Warning"),
                          QStringLiteral("The interface access code is not set, so nothing was sent.\n"
                                         "Set AccessCode (4 characters) in section [ProgramParams] of \"%1\".")
                              .arg(QString::fromLatin1(kSettingsFileName)),
                          QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    if (Prompts().Message(nullptr, QString::fromLatin1(kProgramTitle), QStringLiteral("Override connection settings?"),
                          QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The row may have moved while the question was open.
    row = list_.Current();
    if (!row)
        return;
    const int baud = ScanBaud ? ScanBaud() : 19200;
    // Kept for ConnectionFinished's messages, which may arrive after the current row has moved.
    switchPort_ = row->PortName;
    if (switch_.Start(PortPath(*row), baud, code)) {
        switchShown_ = true;
        // Nothing is shown when Start refuses; the first progress shown is 9600, step 0 of 6.
        host_.SwitchProgress(9600, 0, 6);
    }
}

void TPortController::StopWork()
{
    // Nothing to do when no switch runs and no progress box is up, so a repeated call does
    // nothing.
    if (!switch_.Running() && !switchShown_)
        return;
    switch_.Abandon();
    // SwitchEnded goes out only for a box that is still shown, so the host never closes it twice.
    if (switchShown_) {
        switchShown_ = false;
        host_.SwitchEnded();
    }
}

void TPortController::SwitchProgressed(int speed, int step, int steps)
{
    // Progress that arrives after the end or after StopWork is dropped.
    if (switchShown_)
        host_.SwitchProgress(speed, step, steps);
}

void TPortController::ConnectionFinished(int result, int connectBaud)
{
    // The progress box is closed before any result box, whatever the result.
    switchShown_ = false;
    host_.SwitchEnded();
    // The connection the switch aims for, e.g. 19200 gives "RS232-BIN-19200"; the messages below
    // compare against it.
    const QString target = QStringLiteral("RS232-BIN-") + QString::number(connectBaud);
    auto warn = [this](const QString& text) {
        Prompts().Message(nullptr, QStringLiteral("Warning"), text, QMessageBox::Warning, QMessageBox::Ok);
    };
    switch (result) {
    case TInterfaceSwitch::kDone:
        Prompts().Message(nullptr, QStringLiteral("Result"),
                          QStringLiteral("Congratulations. \nNow you can use the following Adjustment connection: RS232-BIN-") +
                              QString::number(connectBaud),
                          QMessageBox::Information, QMessageBox::Ok);
        // Only success rescans, so the list finds the controller at its new connection.
        Rescan();
        break;
    case TInterfaceSwitch::kStopped:
        // A stopped run (StopWork) reports nothing.
        break;
    case TInterfaceSwitch::kCancelled:
        warn(QStringLiteral("The switch to %1 was cancelled; the controller may have got part of the settings.").arg(target));
        break;
    case TInterfaceSwitch::kNotConfirmed:
        warn(QStringLiteral("The connection settings were sent at every speed, but no controller answered at %1 baud "
                            "afterwards, so the switch to %2 is not confirmed.\n"
                            "Check the line and the access code, then try again.")
                 .arg(connectBaud)
                 .arg(target));
        break;
    case TInterfaceSwitch::kOtherSettings:
        warn(QStringLiteral("The connection settings were sent, but the controller that answered at %1 baud reports %2, "
                            "not %3.")
                 .arg(connectBaud)
                 .arg(switch_.Reported(), target));
        break;
    case TInterfaceSwitch::kSpeedRefused: {
        // Refusal tells at which speed it stopped, why, and whether any frames went out before.
        const TFrameSetsSent refusal = switch_.Refusal();
        warn(QStringLiteral("Setting %1 to %2 baud failed: %3, so the switch to %4 stopped there.\n%5")
                 .arg(switchPort_)
                 .arg(refusal.RefusedSpeed)
                 .arg(QString::fromStdString(refusal.Cause), target,
                      refusal.AnySent ? QStringLiteral("The controller may have got part of the settings.")
                                      : QStringLiteral("Nothing was sent.")));
        break;
    }
    case TInterfaceSwitch::kNotChecked: {
        const int sets = switch_.Refusal().WholeSets;
        // All sets sent whole gives the "every speed" text; otherwise it says how many, e.g. "at 3
        // of the" followed by the count of kInterfaceSpeeds.
        const int speeds = int(std::size(kInterfaceSpeeds));
        warn(QStringLiteral("%1, but the check at %2 baud could not be made on %3: %4.\n"
                            "Whether the controller now uses %5 is not known.")
                 .arg(sets == speeds ? QStringLiteral("All the connection settings were sent at every speed")
                                     : QStringLiteral("The connection settings were sent whole at %1 of the %2 speeds")
                                           .arg(sets)
                                           .arg(speeds))
                 .arg(connectBaud)
                 .arg(switchPort_, switch_.CheckFailure(), target));
        break;
    }
    case TInterfaceSwitch::kNotTerminal:
        warn(QStringLiteral("%1 is not a serial port, so nothing was sent.").arg(switchPort_));
        break;
    case TInterfaceSwitch::kPortBusy:
        warn(QStringLiteral("The port is in use (open in this program or another one), so nothing was sent.\n"
                            "Close the port and try again."));
        break;
    default:
        // Any result not listed above lands here.
        Prompts().Message(nullptr, QStringLiteral("Error"),
                          QStringLiteral("The connection settings were not sent: the port could not be opened or written."),
                          QMessageBox::Warning, QMessageBox::Ok);
        break;
    }
}

// Every row in the current row's group takes the address, then the object, the communication page
// and the terminal field follow it. The advanced address stays as the current row has it.
bool TPortController::TakeOverAddress(int address)
{
    TKR7700Adv* device = device_ ? device_() : nullptr;
    const int current = list_.CurrentRow();
    // Out-of-range addresses return false before anything is touched.
    if (!device || current < 0 || address < 1 || address > 127)
        return false;
    {
        // One change over the group: the row-change handler must not run for the rows in between.
        TSerialPortList::TDetach detach(list_);
        const int group = list_.Row(current).ID_Group;
        for (int i = 0; i < list_.Count(); ++i)
            if (list_.Row(i).ID_Group == group)
                list_.Edit(i, [&](TPortRow& x) { x.DevAddress = static_cast<uint16_t>(address); });
        // The current row is set back before the detach ends, so the row-change handler sees the
        // same row afterwards.
        list_.SetCurrentRow(current);
    }
    const TPortRow& r = list_.Row(current);
    device->SetAddress(static_cast<uint8_t>(address), r.DevAdvAddress);
    communication_.Address = address;
    SetEditAddress(address, r.DevAdvAddress);
    return true;
}

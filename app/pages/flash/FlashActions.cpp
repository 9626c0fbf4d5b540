/*
 * Carries out the controller memory-dump actions: reload into the device's buffers, backup to a
 * file, restore from a file, save what a view shows, load a file into the views, and read the
 * thermistor table. Each action reaches the device, owner window, prompter, runner and views
 * through host_ callbacks, most of which are checked before use. Transfers go through a
 * TTransferRunner under device->Lock, using the host's runner or a local one. Failed or cancelled
 * reads put the earlier buffer back, so the views keep the memory as last read. A TWorkInProgress
 * guard spans each action, and Closing() checks stop further questions once the window is closing.
 */
#include "app/pages/flash/FlashActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "app/common/AtomicFile.h"
#include "app/common/Prompter.h"
#include "app/common/RegularFile.h"
#include "app/common/TKR7700Adv.h"
#include "app/common/TransferRunner.h"
#include "app/common/WorkInProgress.h"
#include "app/pages/thermistor/ThermistorTableRead.h"
#include "device/transfer/ThermistorTable.h"

namespace {
const QString kBackup = QStringLiteral("Backup");
const QString kRestore = QStringLiteral("Restore FLASH");
// Only put in front of a refusal once writing to the controller has begun (see refuse in Restore).
const QString kWrongRestore =
    QStringLiteral("Warning.\nWrong restore FLASH memory. Please restart controller and try again.");

// Converts through QString::fromStdString, which treats the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Why a read did not bring a whole dump; "" when it did.
QString ReadFault(int code, const TFlashDetail& d)
{
    // Code -1 and 0 mean nothing arrived; for -1 the Refused outcome separates an unencodable
    // request from a missing port. Any other code is judged by the raw outcome below.
    switch (code) {
    case -1:
        return d.Raw.Outcome == TRawBlockOutcome::Refused
                   ? QStringLiteral("The request cannot be encoded (no request format for the command in "
                                    "CmdFormat.ini); nothing was sent.")
                   : QStringLiteral("No port is open for the controller; nothing was sent.");
    case 0:
        return QStringLiteral("The request could not be sent to the controller.");
    default:
        break;
    }
    // Complete yields the empty string, which every caller reads as "the whole dump came".
    // Example: Cancelled with Count 120 and Expected 333 gives "Cancelled after 120 of 333
    // characters."
    switch (d.Raw.Outcome) {
    case TRawBlockOutcome::Complete:
        return QString();
    case TRawBlockOutcome::TriggerFailed:
        return QStringLiteral("The trigger character could not be sent.");
    case TRawBlockOutcome::Silent:
        return QStringLiteral("The controller did not answer (0 of %1 characters).").arg(d.Expected);
    case TRawBlockOutcome::Cancelled:
        return QStringLiteral("Cancelled after %1 of %2 characters.").arg(d.Raw.Count).arg(d.Expected);
    case TRawBlockOutcome::LineFailed:
        return QStringLiteral("The line failed after %1 of %2 characters.").arg(d.Raw.Count).arg(d.Expected);
    default:
        return QStringLiteral("Only %1 of %2 characters came.").arg(d.Raw.Count).arg(d.Expected);
    }
}

// Verified maps to the empty string; any verdict not listed here is reported as nothing sent.
// FirstDifference falls back to 0 when it holds no value.
QString WriteOutcome(const TFlashDetail& d)
{
    switch (d.Verdict) {
    case TFlashVerdict::PartlyWritten:
        return QStringLiteral("%1 of %2 characters written (memory may be partly written).").arg(d.Written).arg(d.Expected);
    case TFlashVerdict::Differs:
        return QStringLiteral("Written; byte %1 read back differs.").arg(d.FirstDifference.value_or(0));
    case TFlashVerdict::NotVerified:
        return QStringLiteral("Written, not verified: the read-back did not come whole.");
    case TFlashVerdict::Verified:
        return QString();
    default:
        return QStringLiteral("Nothing was sent.");
    }
}
} // namespace

// Turns the device's information text into a file name that stays inside the chosen directory.
// Example: "KR/7700" becomes "KR_7700.txt". A name that is blank after trimming, or is "." or
// "..", becomes "dump.txt".
QString ProposedDumpName(const QString& infoText)
{
    QString name = infoText;
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("dump.txt");
    return name + QStringLiteral(".txt");
}

// Null when the host gives no owner callback; dialogs then have no parent window.
QWidget* TFlashActions::Owner() const { return host_.Owner ? host_.Owner() : nullptr; }
// Falls back to the shared Prompter instance when the host gives none.
Prompter& TFlashActions::Prompts() const { return host_.Prompts ? host_.Prompts() : Prompter::Instance(); }

// Returns nullopt when the layout is unknown (already reported) or the runner was busy. Otherwise
// returns the transfer code, with detail describing the raw read.
std::optional<int> TFlashActions::ReadOwn(const QString& title, TFlashDetail& detail, bool keepOnFailure)
{
    TKR7700Adv* device = host_.Device();
    if (!LayoutKnown(title))
        return std::nullopt;
    const int layout = device->FlashLayout();
    // Snapshot of the current buffer, taken so a broken read can be undone.
    const std::string before = device->FlashDumpText(layout);
    const std::optional<int> code = Transfer(Direction::Read, title, layout, detail);
    // Only a code-1 run whose block did not arrive whole is undone: the buffer is zeroed over its
    // size plus the terminator byte and refilled with the snapshot, so views keep the last good
    // memory.
    if (keepOnFailure && code == 1 && detail.Raw.Outcome != TRawBlockOutcome::Complete) {
        // Layouts above 333 use the 334-character buffer; the rest use the 333 one.
        char* buffer = layout > 333 ? device->FlashDump334 : device->FlashDump333;
        std::memset(buffer, 0, FlashDumpSize(layout) + 1);
        std::memcpy(buffer, before.data(), before.size());
    }
    return code;
}

// Returns nullopt only when the runner reports Busy (after a warning); otherwise returns the
// runner's code. detail is filled in by the device call while the run goes on.
std::optional<int> TFlashActions::Transfer(Direction direction, const QString& title, int layout, TFlashDetail& detail)
{
    TKR7700Adv* device = host_.Device();
    // The port is set on the device before every run, falling back to a default TFlashPort when
    // the host gives none.
    device->DumpPort = host_.Port ? host_.Port() : TFlashPort{};
    TTransferRunner fallback;
    // Without a host runner, a local one lives for this call only.
    TTransferRunner& runner = host_.Runner ? *host_.Runner : fallback;
    const bool read = direction == Direction::Read;
    // Characters on their way into the controller cannot be taken back: a write has no Cancel.
    const TTransferRun run = runner.Run(
        Owner(), device->Lock, title, FlashDumpSize(layout), read,
        [&](const TTransferRunner::Progress& progress, const std::atomic<bool>* cancel) {
            // Each run builds and initialises a fresh packet rather than reusing one.
            TWakePacket packet;
            InitPacket(packet);
            if (read)
                return layout > 333 ? device->ReadFlashDumpEx(packet, progress, cancel, &detail)
                                    : device->ReadFlashDump(packet, progress, cancel, &detail);
            // Writes get a null cancel flag, so the runner's cancel cannot stop them.
            return layout > 333 ? device->WriteFlashDumpEx(packet, progress, nullptr, &detail)
                                : device->WriteFlashDump(packet, progress, nullptr, &detail);
        });
    if (run.Busy) {
        Prompts().Message(Owner(), title,
                          QStringLiteral("The controller is busy with another transfer; nothing was sent."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return std::nullopt;
    }
    return run.Code;
}

// Returns the written path, or an empty string when the user cancelled, declined replacing, or the
// write failed (the failure is shown using failure with %1 as the error).
QString TFlashActions::SaveAs(const QString& caption, const QString& name, const QByteArray& content,
                              const QString& failure)
{
    const QString dir = host_.InitialDir ? host_.InitialDir() : QString();
    QString path = Prompts().SaveFileNameNoOverwriteQuestion(Owner(), QStringLiteral("Save As (backup)"),
                                                             QDir(dir).filePath(name), QString::fromLatin1(kDumpFilter));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return QString();
    // Example: "backup" becomes "backup.txt"; "backup.bin" keeps its own suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    // The dialog asks no overwrite question because ".txt" may be added after it closes; the
    // replace check runs here on the final path instead.
    if (QFileInfo::exists(path) &&
        Prompts().Message(Owner(), QStringLiteral("Confirm saving as"), QStringLiteral("File already exists.\nReplace?"),
                          QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return QString();
    QString error;
    // Written with owner read/write and group/other read only.
    if (!WriteFileAtomically(path, content,
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther,
                             &error)) {
        Prompts().Message(Owner(), caption, failure.arg(error), QMessageBox::Warning, QMessageBox::Ok);
        return QString();
    }
    return path;
}

bool TFlashActions::LayoutKnown(const QString& title) const
{
    // The dump's layout follows the firmware version; without one, a guess could read or write the
    // controller's memory in the wrong layout.
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    // A FirmwareNumber of 0 counts as "not read"; a missing device is refused the same way.
    if (device && device->FirmwareNumber != 0)
        return true;
    Prompts().Message(Owner(), title,
                      QStringLiteral("The controller's firmware version could not be read, so the layout of its memory "
                                     "is not known; nothing was sent. Connect again to read it."),
                      QMessageBox::Warning, QMessageBox::Ok);
    return false;
}

// Conversion must come before parsing, since the other layout's buffer is only filled by it;
// silent is passed on to both parses.
void TFlashActions::ShowBoth(int layout, bool silent)
{
    TKR7700Adv* device = host_.Device();
    // Both tabs show the controller's memory, the other layout converted.
    device->ConvertFlashDump(layout, layout > 333 ? 333 : 334);
    device->ParseFlashDump(333, silent);
    device->ParseFlashDump(334, silent);
    if (host_.ShowViews)
        host_.ShowViews();
}

// Each early return is silent: no device, a busy runner or unknown layout (both reported
// elsewhere), or a closing window.
void TFlashActions::Reload()
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return;
    const TWorkInProgress work(QStringLiteral("Reload FLASH"));
    const int layout = device->FlashLayout();
    // The memory, the thermistor table and the start values (command 3Bh) are one action: once a
    // part of it got no reply, the rest is not asked, it would only wait out the same silence.
    CKr7700Device::TFirstNoReplyEnds action(*device);
    TFlashDetail detail;
    const std::optional<int> code = ReadOwn(QStringLiteral("Reload FLASH"), detail, true);
    // The window is closing: nothing more is asked of the controller or said to the user.
    if (!code || TWorkInProgress::Closing())
        return;
    // A silent or broken line ends the action here, so the table read below is skipped.
    EndActionIfUnanswered(*device, detail.Raw.Outcome);
    // A read that failed is told once, and the views keep the memory as last read.
    const QString fault = detail.Raw.Outcome == TRawBlockOutcome::Cancelled ? QString() : ReadFault(*code, detail);
    if (!fault.isEmpty())
        Prompts().Message(Owner(), QStringLiteral("Reload FLASH"), fault, QMessageBox::Warning, QMessageBox::Ok);
    // Only the newer layout has a thermistor table; it is read after the memory, or marked old
    // with the reason it was skipped.
    if (layout > 333) {
        if (const std::optional<std::string> notSent = device->ActionEndedText()) {
            if (host_.TableOld)
                host_.TableOld(QStringLiteral("the thermistor table (command 1Eh) was not read: %1").arg(Q(*notSent)));
        } else if (host_.ReadThermistorTable) {
            host_.ReadThermistorTable();
            if (TWorkInProgress::Closing())
                return;
        }
    }
    // Only a code-1, Complete read counts as fresh; otherwise ShowBoth parses quietly and the
    // views keep their old marks.
    const bool read = *code == 1 && detail.Raw.Outcome == TRawBlockOutcome::Complete;
    ViewsRead(read, fault);
    ShowBoth(layout, !read);
}

void TFlashActions::ViewsRead(bool read, const QString& fault)
{
    // One rule for every read of the memory: a read that failed leaves the views as they were, a
    // loaded file included, and what they show of the controller is then old; a good read shows
    // the controller's memory and takes every mark away. A cancel changes nothing about them.
    if (read && host_.ViewsShowFile)
        host_.ViewsShowFile(QString());
    // A failed read with no reason (a cancel) touches nothing. Otherwise ViewsOld gets the reason,
    // or an empty one to clear the marks after a good read; 0 here addresses every view.
    if ((read || !fault.isEmpty()) && host_.ViewsOld)
        host_.ViewsOld(fault, 0);
}

void TFlashActions::EndActionIfUnanswered(TKR7700Adv& device, TRawBlockOutcome outcome)
{
    // The dump runs on a worker, around the transactions that end an action by themselves.
    if (outcome == TRawBlockOutcome::Silent || outcome == TRawBlockOutcome::LineFailed)
        device.EndActionAfter(0x41, outcome == TRawBlockOutcome::LineFailed);
}

// Returns true only once a backup file was written. Reading first, with keepOnFailure, means a
// failed read leaves the buffers as they were.
bool TFlashActions::Backup()
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return false;
    const TWorkInProgress work(kBackup);
    const int layout = device->FlashLayout();
    TFlashDetail detail;
    const std::optional<int> code = ReadOwn(kBackup, detail, true);
    if (!code)
        return false;
    // A cancel or a closing window ends the backup without a message.
    if (detail.Raw.Outcome == TRawBlockOutcome::Cancelled || TWorkInProgress::Closing())
        return false;
    const QString fault = ReadFault(*code, detail);
    if (!fault.isEmpty()) {
        ViewsRead(false, fault);
        Prompts().Message(Owner(), kBackup, fault + QStringLiteral("\nNo backup file was written."),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    const std::string text = device->FlashDumpText(layout);
    // The read succeeded, so the views no longer show a loaded file.
    if (host_.ViewsShowFile)
        host_.ViewsShowFile(QString());
    const TFlashCheck check = CheckFlashDump(text, layout);
    // An incomplete dump is refused outright and marks the views old with the reason.
    if (!FlashDumpComplete(check)) {
        ViewsRead(false, QStringLiteral("The controller's dump %1.").arg(Q(FlashCheckText(check, layout))));
        Prompts().Message(Owner(), kBackup,
                          QStringLiteral("The controller's dump %1.\nNo backup file was written.").arg(Q(FlashCheckText(check, layout))),
                          QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    // A complete dump whose check fails can still be saved, but only after a question whose
    // default is No.
    if (!check.Ok() &&
        Prompts().Message(Owner(), kBackup,
                          QStringLiteral("The dump's %1.\nA restore will refuse such a file. Save anyway?")
                              .arg(Q(FlashCheckText(check, layout))),
                          QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;

    if (SaveAs(kBackup, ProposedDumpName(device->InfoText), QByteArray::fromStdString(text),
               QStringLiteral("The backup file could not be written:\n%1"))
            .isEmpty())
        return false;
    Prompts().Message(Owner(), kBackup, QStringLiteral("Congratulations. Backup file successfully completed."),
                      QMessageBox::Information, QMessageBox::Ok);
    // Only the layout just read is parsed again.
    device->ParseFlashDump(layout);
    // The tab refilled shows the memory just read; the other one keeps what it showed, and its mark.
    if (host_.ViewsOld)
        host_.ViewsOld(QString(), layout);
    if (host_.ShowView)
        host_.ShowView(layout);
    return true;
}

// Returns true only when the whole dump was written with the expected character count. Order
// matters: layout check, file choice, file check, read of the controller's own memory, identity
// check, plan, write, then the network address.
bool TFlashActions::Restore()
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return false;
    const TWorkInProgress work(kRestore);
    // Checked before the file dialog, so an unknown layout asks for no file.
    if (!LayoutKnown(kRestore))
        return false;
    const int layout = device->FlashLayout();
    const QString dir = host_.InitialDir ? host_.InitialDir() : QString();
    const QString path = Prompts().OpenFileName(Owner(), QStringLiteral("Open backup file"),
                                                QDir(dir).filePath(ProposedDumpName(device->InfoText)),
                                                QString::fromLatin1(kDumpFilter));
    if (path.isEmpty())
        return false;
    // The directory is remembered even if the file then turns out unusable.
    if (host_.SetInitialDir)
        host_.SetInitialDir(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(path))
        return false;

    // written feeds the return value; own and haveOwn decide whether the buffer is put back after
    // the lambda.
    bool written = false;
    std::string own;          // the controller's memory as last read
    bool haveOwn = false;
    // The warning to restart the controller belongs to a restore that failed after writing
    // began; a refusal before that changed nothing and says only why.
    auto refuse = [&](const QString& why, bool writingBegan = false) {
        Prompts().Message(Owner(), kRestore, writingBegan ? kWrongRestore + QLatin1Char('\n') + why : why,
                          QMessageBox::Warning, QMessageBox::Ok);
    };
    // An immediately called lambda: every return inside it still falls through to the shared
    // cleanup and ShowBoth below.
    [&] {
        QFile file;
        if (QString why; !OpenRegularFile(file, path, &why)) {
            refuse(QStringLiteral("The file cannot be read: %1. Nothing was sent.").arg(why));
            return;
        }
        // Reading one byte past the limit lets the check see a file that is too long instead of a
        // cut-off one.
        const QByteArray content = file.read(qint64(kFlashFileLimit) + 1);
        const TFlashFile dump = CheckFlashDumpFile(std::string_view(content.constData(), size_t(content.size())));
        if (!dump.Ok()) {
            refuse(QStringLiteral("The file is not a memory dump: %1. Nothing was sent.").arg(Q(FlashFileText(dump))));
            return;
        }

        TFlashDetail detail;
        // The controller's memory is read before anything is written; it is needed for the
        // identity check and the plan.
        const std::optional<int> code = ReadOwn(kRestore, detail, true);
        if (!code)
            return;
        // A close before anything was written ends the restore: nothing goes out.
        if (detail.Raw.Outcome == TRawBlockOutcome::Cancelled || TWorkInProgress::Closing())
            return;
        const QString fault = ReadFault(*code, detail);
        if (!fault.isEmpty()) {
            ViewsRead(false, fault);
            refuse(QStringLiteral("The controller's memory could not be read first: %1 Nothing was written.").arg(fault));
            return;
        }
        own = device->FlashDumpText(layout);
        haveOwn = true;

        // The device identity: the information text bytes of the controller's layout.
        const size_t from = 6, to = layout > 333 ? 40 : 70;
        // A mismatch only goes on when the user answers Yes; No and Cancel both stop with nothing
        // written.
        if (dump.Text.compare(from, to - from, own, from, to - from) != 0 &&
            Prompts().Message(Owner(), QStringLiteral("Warning."),
                              QStringLiteral("Error comparison. Device ID of the file does not match the ID of the "
                                             "controller.\nContinue? You are sure?"),
                              QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) !=
                QMessageBox::Yes)
            return;

        // The plan gives the text to write; Converted says the file held the other layout.
        const TFlashRestorePlan plan = PlanFlashRestore(dump, layout, own);
        if (!plan.Ok) {
            refuse(Q(plan.Reason) + QStringLiteral(". Nothing was written."));
            return;
        }
        // The conversion question defaults to No.
        if (plan.Converted &&
            Prompts().Message(
                Owner(), kRestore,
                QStringLiteral("The file holds the memory of the other layout (%1 characters); this controller uses %2.\n"
                               "It will be converted before it is written: amplifier gains 1 to 7 of the newer layout "
                               "come from the older one's 1, 1, 1, 2, 3, 4, 5, and the older layout's five come from "
                               "the newer one's 1, 3, 5, 6, 7; bytes 18 to 32 (serial number, flags) stay the "
                               "controller's own.\nConvert and write?")
                    .arg(dump.Text.size())
                    .arg(FlashDumpSize(layout)),
                QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;

        // The buffer is zeroed, including its terminator, before the plan's text is copied in, so
        // a shorter text leaves no old tail.
        char* buffer = layout > 333 ? device->FlashDump334 : device->FlashDump333;
        std::memset(buffer, 0, FlashDumpSize(layout) + 1);
        std::memcpy(buffer, plan.Text.data(), plan.Text.size());
        TFlashDetail wrote;
        // A busy runner (nullopt) returns with nothing written.
        const std::optional<int> writeCode = Transfer(Direction::Write, kRestore, layout, wrote);
        if (!writeCode)
            return;
        // What the controller sent back is its memory now; without a read-back, what it held before.
        if (wrote.Verdict == TFlashVerdict::Verified || wrote.Verdict == TFlashVerdict::Differs)
            own = device->FlashDumpText(layout);
        // Any count other than the full dump size is a failed restore. The restart warning is
        // added only when some characters went out or the verdict shows writing took place.
        if (*writeCode != int(FlashDumpSize(layout))) {
            refuse(WriteOutcome(wrote), wrote.Written > 0 || wrote.Verdict == TFlashVerdict::PartlyWritten
                                            || wrote.Verdict == TFlashVerdict::Differs
                                            || wrote.Verdict == TFlashVerdict::NotVerified);
            return;
        }
        written = true;
        bool ok = false;
        // The network address is the two hex characters at positions 4 and 5 of the memory;
        // example: "1A" gives 26.
        const int address = QString::fromStdString(own.substr(4, 2)).toInt(&ok, 16);
        QString note;
        // Addresses outside 1..127, or text that is not hex, are only noted; the program keeps the
        // address it used.
        if (!ok || address < 1 || address > 127) {
            note = QStringLiteral("\nThe restored memory holds the network address %1, which is not 1..127; the "
                                  "program goes on at the address it used.")
                       .arg(own.substr(4, 2).c_str());
        } else {
            if (!device->SetNetworkAddress(uint8_t(address)))
                note = QStringLiteral("\nSetting the network address %1 (0x07) failed; the controller takes it from its "
                                      "memory at its next start.")
                           .arg(address);
            // The host takes the new address even when setting it on the controller failed.
            if (host_.TakeOverAddress)
                host_.TakeOverAddress(address);
        }
        Prompts().Message(Owner(), kRestore,
                          QStringLiteral("Congratulations!\nConfiguration file was successfully stored into controller.") + note,
                          QMessageBox::Information, QMessageBox::Ok);
    }();

    // The buffer is refilled with the controller's memory as last known rather than the file's
    // text, and every view mark is cleared. This is skipped when the restore stopped before that
    // memory was read.
    if (haveOwn) {
        char* buffer = layout > 333 ? device->FlashDump334 : device->FlashDump333;
        std::memset(buffer, 0, FlashDumpSize(layout) + 1);
        std::memcpy(buffer, own.data(), own.size());
        if (host_.ViewsShowFile)
            host_.ViewsShowFile(QString());
        if (host_.ViewsOld)
            host_.ViewsOld(QString(), 0);
    }
    // A window that is closing asks the controller nothing more for its views.
    if (!TWorkInProgress::Closing())
        ShowBoth(layout);
    return written;
}

// Keeps letters, digits and " -_.#()", replaces every other character with '_', then cuts to 100
// characters before trimming. Example: "KR7700 v2/3" gives "KR7700 v2_3". An empty result becomes
// "KR7700".
QString InformationFileStem(const QString& infoText)
{
    static const QString kKept = QStringLiteral(" -_.#()");
    QString stem;
    for (const QChar c : infoText)
        stem += c.isLetterOrNumber() || kKept.contains(c) ? c : QLatin1Char('_');
    stem = stem.left(100).trimmed();
    return stem.isEmpty() ? QStringLiteral("KR7700") : stem;
}

// Returns one of the TKR7700Adv table codes: kTableNoPort without a device, kTableCancelled when
// the window is already closing, kTableBusy when the runner was busy, otherwise the device's own
// code.
int TFlashActions::ReadTable()
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return TKR7700Adv::kTableNoPort;
    const QString title = QStringLiteral("Thermistor table");
    const TWorkInProgress work(title);
    if (TWorkInProgress::Closing())
        return TKR7700Adv::kTableCancelled;
    std::string text;
    TTransferRunner fallback;
    TTransferRunner& runner = host_.Runner ? *host_.Runner : fallback;
    // Read direction with the fixed table size; text is filled on the runner's thread and used
    // only after Run returns.
    const TTransferRun run = runner.Run(Owner(), device->Lock, title, TKR7700Adv::kThermistorTableSize, true,
                                        [&](const TTransferRunner::Progress& progress, const std::atomic<bool>* cancel) {
                                            return device->ReadThermistorTableText(text, progress, cancel);
                                        });
    const int result = run.Busy ? TKR7700Adv::kTableBusy : run.Code;
    // Not one character came: an action the read belongs to asks nothing more (the read runs on
    // a worker, around the transactions that end an action by themselves).
    if (result == TKR7700Adv::kTableIncomplete && text.empty())
        device->EndActionAfter(0x1E, false);
    // Only a complete table replaces the stored one.
    if (result == TKR7700Adv::kTableComplete)
        device->SetThermistorTable(QByteArray::fromStdString(text));
    const QString problem = ThermistorTableProblem(result, text);
    // A complete read with no problem clears the table's old mark with an empty text; a problem
    // sets it. An incomplete read with no problem text leaves the mark alone.
    if ((result == TKR7700Adv::kTableComplete || !problem.isEmpty()) && host_.TableOld)
        host_.TableOld(problem);
    if (!problem.isEmpty() && !TWorkInProgress::Closing())
        Prompts().Message(Owner(), title, problem, QMessageBox::Warning, QMessageBox::Ok);
    return result;
}

// Saves what the chosen tab shows: the stored thermistor table, or the buffer of layout 333 or
// 334. Nothing is read from the controller first.
bool TFlashActions::Save(TFlashShown shown)
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return false;
    const QString caption = QStringLiteral("Save");
    const TWorkInProgress work(caption);
    const bool table = shown == TFlashShown::ThermistorTable;
    QByteArray content;
    QString refused;
    bool badChecksum = false;
    QString checksumText;
    if (table) {
        content = device->ThermistorTable;
        // A table never read from this controller, or one that fails its check, is refused.
        if (!device->ThermistorTableRead)
            refused = QStringLiteral("The thermistor table has not been read from this controller");
        else if (const std::string fault = ThermistorTableFault(std::string_view(content.constData(), size_t(content.size())));
                 !fault.empty())
            refused = QStringLiteral("The thermistor table %1").arg(Q(fault));
    } else {
        const int layout = shown == TFlashShown::Layout334 ? 334 : 333;
        const std::string text = device->FlashDumpText(layout);
        content = QByteArray::fromStdString(text);
        const TFlashCheck check = CheckFlashDump(text, layout);
        // An incomplete dump is refused; a complete one that fails its check sets badChecksum, so
        // the user is asked below.
        if (!FlashDumpComplete(check))
            refused = QStringLiteral("The shown dump %1").arg(Q(FlashCheckText(check, layout)));
        else if (!check.Ok())
            badChecksum = true, checksumText = Q(FlashCheckText(check, layout));
    }
    if (!refused.isEmpty()) {
        Prompts().Message(Owner(), caption, refused + QStringLiteral(".\nNothing was written."), QMessageBox::Warning,
                          QMessageBox::Ok);
        return false;
    }
    if (badChecksum &&
        Prompts().Message(Owner(), caption,
                          QStringLiteral("The dump's %1.\nA restore will refuse such a file. Save anyway?").arg(checksumText),
                          QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;

    // Example: a table of a device whose stem is "KR7700" is proposed as "TabThermistors
    // KR7700.txt".
    const QString name = (table ? QStringLiteral("TabThermistors ") : QString()) + InformationFileStem(device->InfoText) +
                         QStringLiteral(".txt");
    const QString path = SaveAs(caption, name, content, QStringLiteral("The file could not be written:\n%1"));
    if (path.isEmpty())
        return false;
    // Unlike Backup, Save remembers the directory of the written file.
    if (host_.SetInitialDir)
        host_.SetInitialDir(QFileInfo(path).absolutePath());
    return true;
}

// Returns true once the file's dump is in the buffers and shown. The file is checked in full, and
// the controller read only for the identity check, before any view changes.
bool TFlashActions::Load()
{
    TKR7700Adv* device = host_.Device ? host_.Device() : nullptr;
    if (!device)
        return false;
    const QString caption = QStringLiteral("load");
    const TWorkInProgress work(caption);
    const QString dir = host_.InitialDir ? host_.InitialDir() : QString();
    const QString path = Prompts().OpenFileName(Owner(), QStringLiteral("Open backup file"),
                                                QDir(dir).filePath(InformationFileStem(device->InfoText) + QStringLiteral(".txt")),
                                                QString::fromLatin1(kDumpFilter));
    if (path.isEmpty())
        return false;
    if (host_.SetInitialDir)
        host_.SetInitialDir(QFileInfo(path).absolutePath());
    // Returns false so each check can end the load in one statement.
    auto refuse = [&](const QString& why) {
        Prompts().Message(Owner(), caption, why + QStringLiteral("\nNothing was loaded."), QMessageBox::Warning,
                          QMessageBox::Ok);
        return false;
    };
    // The file is judged whole before anything else happens: a refused file changes nothing.
    QFile file;
    if (!QFileInfo::exists(path))
        return refuse(QStringLiteral("The file %1 does not exist.").arg(QDir::toNativeSeparators(path)));
    if (QString why; !OpenRegularFile(file, path, &why))
        return refuse(QStringLiteral("The file cannot be read: %1.").arg(why));
    // One byte past the limit, so an oversized file is seen as too long rather than cut off.
    const QByteArray content = file.read(qint64(kFlashFileLimit) + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("The file cannot be read: %1.").arg(file.errorString()));
    file.close();
    // Trailing CR and LF are dropped only for the size test, so a table followed by "\r\n" is
    // still recognised. CheckFlashDumpFile gets the untrimmed content.
    QByteArray body = content;
    while (!body.isEmpty() && (body.endsWith('\n') || body.endsWith('\r')))
        body.chop(1);
    if (body.size() == TKR7700Adv::kThermistorTableSize)
        return refuse(QStringLiteral("The file holds a thermistor table (512 characters), not a memory dump; the "
                                     "thermistor table is read from the controller only."));
    const TFlashFile dump = CheckFlashDumpFile(std::string_view(content.constData(), size_t(content.size())));
    if (!dump.Ok())
        return refuse(QStringLiteral("The file is not a memory dump: %1.").arg(Q(FlashFileText(dump))));

    // The controller's own memory for the identity check; the views keep theirs unless the file
    // is taken.
    const int layout = device->FlashLayout();
    // Both buffers are saved because ReadOwn overwrites the controller's layout buffer; putBack
    // restores both in full.
    const std::string before333 = device->FlashDumpText(333), before334 = device->FlashDumpText(334);
    auto putBack = [&] {
        std::memset(device->FlashDump333, 0, sizeof device->FlashDump333);
        std::memcpy(device->FlashDump333, before333.data(), before333.size());
        std::memset(device->FlashDump334, 0, sizeof device->FlashDump334);
        std::memcpy(device->FlashDump334, before334.data(), before334.size());
    };
    TFlashDetail detail;
    // An unknown layout or a busy runner returns nullopt here; both cases are already reported.
    const std::optional<int> code = ReadOwn(caption, detail, true);
    if (!code) {
        putBack();
        return false;
    }
    if (detail.Raw.Outcome == TRawBlockOutcome::Cancelled || TWorkInProgress::Closing()) {
        putBack();
        return false;
    }
    const QString fault = ReadFault(*code, detail);
    const std::string own = device->FlashDumpText(layout);
    // Buffers are restored straight after taking own, so a refusal below leaves the views
    // unchanged.
    putBack();
    QString question;
    // A failed read does not stop the load; the user is asked whether to go on without an identity
    // check.
    if (!fault.isEmpty()) {
        question = QStringLiteral("The controller's memory could not be read: %1\nThe file's device ID cannot be "
                                  "compared with the controller's.\nContinue? You are sure?")
                       .arg(fault);
    } else {
        const size_t from = 6, to = layout > 333 ? 40 : 70;
        // The size tests keep compare from reaching past either text; a too-short text counts as a
        // mismatch.
        if (dump.Text.size() < to || own.size() < to || dump.Text.compare(from, to - from, own, from, to - from) != 0)
            question = QStringLiteral("Error comparison. Device ID of the file does not match the ID of the controller.\n"
                                      "Continue? You are sure?");
    }
    // Only Yes goes on; No and Cancel leave the views as they were.
    if (!question.isEmpty() &&
        Prompts().Message(Owner(), QStringLiteral("Warning."), question, QMessageBox::Critical,
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
        return false;

    // Both views show the file: its own layout as it is, the other converted from it.
    char* buffer = dump.Layout > 333 ? device->FlashDump334 : device->FlashDump333;
    // The file's own layout decides the buffer, which may not be the controller's layout.
    std::memset(buffer, 0, FlashDumpSize(dump.Layout) + 1);
    std::memcpy(buffer, dump.Text.data(), dump.Text.size());
    device->ConvertFlashDump(dump.Layout, dump.Layout > 333 ? 333 : 334);
    device->ParseFlashDump(333);
    device->ParseFlashDump(334);
    if (host_.ShowViews)
        host_.ShowViews();
    if (host_.ViewsShowFile)
        host_.ViewsShowFile(path);
    return true;
}

#pragma once
// The page "Flash"'s work on the controller's parameter memory, without a window: the Reload
// button, the backup to a file and the restore from one. Transfers run on a worker behind a
// progress box (TTransferRunner); every question and message goes through the prompter; every
// failure is told with its cause; files are written whole or not at all.
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "device/transfer/FlashTransfer.h"

class Prompter;
class QWidget;
class TKR7700Adv;
class TTransferRunner;

// What the window lends the actions.
struct TFlashHost {
    std::function<TKR7700Adv*()> Device;
    std::function<Prompter&()> Prompts;
    std::function<QWidget*()> Owner;
    std::function<bool()> PortOpen;                 // the current port row is open
    std::function<TFlashPort()> Port;               // the current row as the dumps use it
    std::function<QString()> InitialDir;            // FDumpInitialDir
    std::function<void(const QString&)> SetInitialDir;
    // After a restore: the rows of the current group, the object and the terminal's field take
    // the address the restored memory holds.
    std::function<bool(int address)> TakeOverAddress;
    // Reload of a layout-334 controller also reads its thermistor table (set by its owner).
    std::function<void()> ReadThermistorTable;
    // Fills both layout tabs from the decoded structures (the page's tab change).
    std::function<void()> ShowViews;
    // Fills one layout's tab.
    std::function<void(int layout)> ShowView;
    // The views now show a file's memory (its path), or the controller's again ("").
    std::function<void(const QString& path)> ViewsShowFile;
    // The views show the controller's memory as read before a read that failed (why), or as
    // just read (""): the tab of one layout (333, 334), or both (0). The same for the thermistor
    // table.
    std::function<void(const QString& cause, int layout)> ViewsOld;
    std::function<void(const QString& cause)> TableOld;
    TTransferRunner* Runner = nullptr;
};

// The proposed file name of a dump: the information text with "/", "\" and control characters
// replaced, ".txt" added; "dump.txt" when nothing usable is left.
QString ProposedDumpName(const QString& infoText);

// The proposed file name of a saved view, from the information text: letters, digits, space and
// "-_.#()" kept, every other character "_", at most 100 characters; "KR7700" when nothing is left.
QString InformationFileStem(const QString& infoText);

// The tabs of the page, in order: what Save writes.
enum class TFlashShown { Layout333 = 0, Layout334 = 1, ThermistorTable = 2 };

inline constexpr const char* kDumpFilter = "memory dump (*.txt,*.hex,*.flash) (*.flash *.hex *.txt)";

class TFlashActions {
public:
    explicit TFlashActions(TFlashHost host) : host_(std::move(host)) {}

    void Reload();    // "Reload FLASH"
    bool Backup();    // "2.1. Read from device (backup)": true when a file was saved
    bool Restore();   // "2.2. Save into device (restore)": true when written and read back
    void SetRunner(TTransferRunner* runner) { host_.Runner = runner; }
    // "Save": the shown dump (548 or 552 characters) or thermistor table (512) as it is, when it
    // is whole; true when the file was written.
    bool Save(TFlashShown shown);
    // "load": a dump file into both views (nothing goes to the controller); true when taken.
    bool Load();
    // The thermistor table, read on the worker behind the progress box: a complete table goes
    // into the controller object, otherwise the user is told why there is none. The read's
    // result (TKR7700Adv::kTable...).
    int ReadTable();

private:
    enum class Direction { Read, Write };
    // One whole memory transfer of `layout` on the worker behind the progress box: a read into the
    // layout's buffer, or a write of it (read back into it). Layout 334 and later take the Ex
    // calls. What the call returned; nullopt when the controller was busy (told, nothing sent).
    std::optional<int> Transfer(Direction direction, const QString& title, int layout, TFlashDetail& detail);
    // Reads the controller's layout into its buffer on the worker; nullopt when busy (told).
    // `keepOnFailure`: a read that does not come whole leaves the buffer as it was.
    std::optional<int> ReadOwn(const QString& title, TFlashDetail& detail, bool keepOnFailure);
    // Asks where to save `content`, proposing `name` in the dump folder (".txt" added to a name
    // without a suffix; a file there is replaced only when the user agrees), and writes it whole.
    // The path written; "" when the user backed out or the write failed (told under `caption` as
    // `failure` with the cause for its %1).
    QString SaveAs(const QString& caption, const QString& name, const QByteArray& content, const QString& failure);
    // False, after telling the user, when the firmware version (and so the dump's layout) is unknown.
    bool LayoutKnown(const QString& title) const;
    // What a read of the controller's memory means for the views: `read` it came whole, else
    // `fault` says why not ("" after a cancel).
    void ViewsRead(bool read, const QString& fault);
    // A memory read on the worker that got no reply (or found the line gone) ends this thread's
    // action as an unanswered request would.
    static void EndActionIfUnanswered(TKR7700Adv& device, TRawBlockOutcome outcome);
    void ShowBoth(int layout, bool silent = false);
    QWidget* Owner() const;
    Prompter& Prompts() const;

    TFlashHost host_;
};

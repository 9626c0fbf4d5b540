#pragma once
// The page "Flash" of the main window (TabStruct): the controller's parameter memory decoded in
// both layouts and the thermistor table, with Reload, Save and load. The backup and restore
// actions of the main window run here too; their logic is TFlashActions.
#include <QHash>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/pages/flash/FlashActions.h"
#include "app/pages/shared/YelstroPage.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class TFlashStyler;
class TTransferRunner;

class TFlashPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TFlashPage(TPageContext& context, QWidget* parent = nullptr);
    ~TFlashPage() override;

    // actShowFlashExecute after the frame has shown the page.
    void Execute() override;
    void ShowFlashView333();
    void ShowFlashView334();
    void PageControlFlashChange();
    // After a connection's device information: both layout tabs follow the controller.
    void AfterDeviceInfo();
    void actBacupFLASHExecute();
    void actRestoreFLASHExecute();
    void Button1Click();
    // "Save" writes what the current tab shows; "load" takes a dump file into both views.
    void RzBitBtn17Click();
    void RzBitBtn18Click();

    TFlashActions& Actions() { return *actions_; }
    // Tests put a runner of their own here (nullptr: the program's).
    void SetRunner(TTransferRunner* runner);

    // The thermistor table's text (512 characters) and its read; unset, the page shows the
    // controller object's table and reads it itself.
    std::function<QString()> ThermistorTableText;
    std::function<void()> ReadThermistorTable;
    // The frame's dump folder and the port logic's address take-over (set by the main window).
    std::function<QString()> InitialDir;
    std::function<void(const QString&)> SetInitialDir;
    std::function<bool(int address)> TakeOverAddress;

    QTabWidget* PageControlFlash = nullptr;
    QWidget* TabFlash333 = nullptr;
    QWidget* TabFlash334 = nullptr;
    QWidget* TabThermistorTable = nullptr;
    QPlainTextEdit* AdvMemo1 = nullptr;
    TFlashStyler* Styler = nullptr;
    QToolButton* RzBitBtn16 = nullptr;
    QToolButton* RzBitBtn17 = nullptr;
    QToolButton* RzBitBtn18 = nullptr;
    QLineEdit* Edit(const QString& name) const { return edits_.value(name); }
    // Says where the views' values come from when it is not the controller (a loaded file).
    QLabel* ViewSource() const { return viewSource_; }

private:
    QWidget* BuildLayoutTab(int layout);
    void Fill(int layout, const QList<QPair<QString, QString>>& texts);
    int ControllerLayout() const;
    // The start values of both channels (command 3Bh) for the newer layout's view, behind the
    // busy cursor; stops at the first request without a reply, and says why a value is missing.
    void ReadStartValues();
    // The buffer of a layout holds a dump that was read or loaded.
    bool DumpHeld(int layout);
    // Greys what the views show of the controller while it is older than a read that failed,
    // and takes the mark away once a read or a loaded file replaced it.
    void ShowAge();

    std::array<std::optional<float>, 2> startValues_;
    QString startFailure_;
    QString startModeOld_[2];   // why a channel's start mode is not confirmed by the controller ("": it is)
    QString viewsOld_[2];   // why a view's memory (layout 333, 334) is older than the last read ("": it is not)
    QString tableOld_;    // the same for the thermistor table
    QLabel* viewSource_ = nullptr;

    QHash<QString, QLineEdit*> edits_;
    QHash<QString, QLabel*> rowLabels_;   // by the first edit's name
    std::unique_ptr<TTransferRunner> ownRunner_;
    std::unique_ptr<TFlashActions> actions_;
};

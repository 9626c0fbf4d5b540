/*
 * Builds the "Flash" page: a group with three buttons, a note naming a loaded file, and tabs
 * holding a grid of read-only fields for each memory layout (333, 334) plus the thermistor table
 * as text. All work on the controller goes to a TFlashActions, built here with a host whose
 * callbacks reach into the page's context, its optional hooks and its views. The actions report
 * back through that host: they refill the views, name the file the views show, and hand over the
 * causes why shown values are old. That state (viewSource_, viewsOld_, tableOld_ and the
 * start-mode causes) is kept on the page and turned into marks by ShowAge, which each such
 * callback calls last. Filling the 334 view also asks the controller for the channels' start
 * values (command 3Bh), which replace those decoded from memory.
 */
#include "app/pages/flash/FlashPage.h"

#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/BusyNote.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/common/TransferRunner.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/flash/FlashStyler.h"
#include "app/pages/flash/FlashView.h"

namespace {
// imlState: 0 a layout the controller does not use, 1 the one it uses.
QIcon StateImage(int index)
{
    // A 14×14 transparent pixmap holding a 10-pixel disc inset by 2 pixels: green for index 1,
    // grey for any other index.
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(index == 1 ? QColor(0x2e, 0x9d, 0x3a) : QColor(0xb0, 0xb0, 0xb0));
    p.drawEllipse(QRectF(2, 2, 10, 10));
    return QIcon(pixmap);
}
// A field whose value could not be read: empty, saying so, the cause in its tool tip.
void ShowNotRead(QLineEdit* edit, const QString& cause)
{
    // An earlier stale mark is removed first, so the field carries only the "not read" state; with
    // its text cleared, the placeholder shows.
    ClearStale(edit);
    edit->clear();
    edit->setPlaceholderText(QStringLiteral("not read"));
    edit->setToolTip(QStringLiteral("Not read: ") + cause);
}

// Undoes what ShowNotRead left, the placeholder and the tool tip, before the value is set.
void ShowRead(QLineEdit* edit, const QString& text)
{
    ClearStale(edit);
    edit->setPlaceholderText(QString());
    edit->setToolTip(QString());
    edit->setText(text);
}

// A failure's sentence as the cause of an old value: "Old value: only 300 of 552 characters came".
QString OldCause(const QString& failure)
{
    // Example: "Only 300 of 552 characters came. " loses its spaces and final period and its first
    // letter is lowered, giving "only 300 of 552 characters came". An empty failure stays empty,
    // which ShowAge reads as "not old".
    QString cause = failure.trimmed();
    if (cause.endsWith(QLatin1Char('.')))
        cause.chop(1);
    if (!cause.isEmpty())
        cause[0] = cause[0].toLower();
    return cause;
}
} // namespace

TFlashPage::TFlashPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabStruct"), QStringLiteral("Flash"), 1054, QStringLiteral("Flash"), parent)
{
    auto* group = new QGroupBox(QStringLiteral("non-volatile memory"), this);
    auto* groupLayout = new QVBoxLayout(group);

    auto* buttons = new QHBoxLayout;
    // Each button is a text-only tool button in the group's button row, keeping the object name it
    // is given.
    auto button = [&](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(group);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        buttons->addWidget(b);
        return b;
    };
    RzBitBtn16 = button("RzBitBtn16", QStringLiteral("Reload"), QStringLiteral("Reload FLASH"));
    RzBitBtn17 = button("RzBitBtn17", QStringLiteral("Save"), QStringLiteral("Save to File"));
    RzBitBtn18 = button("RzBitBtn18", QStringLiteral("load"), QStringLiteral("Load from file"));
    buttons->addStretch(1);
    groupLayout->addLayout(buttons);
    // Hidden until ViewsShowFile gets a path; ShowAge takes a non-empty text here as "the views
    // show a file".
    viewSource_ = new QLabel(group);
    viewSource_->setObjectName(QStringLiteral("lbViewSource"));
    viewSource_->setTextFormat(Qt::PlainText);
    viewSource_->setWordWrap(true);
    viewSource_->setStyleSheet(QStringLiteral("color: #a05000; font-weight: bold"));
    viewSource_->hide();
    groupLayout->addWidget(viewSource_);

    // The tab order (0 layout 333, 1 layout 334, 2 thermistor table) is relied on: Execute picks 0
    // or 1 by layout, and RzBitBtn17Click casts the index straight to TFlashShown.
    PageControlFlash = new QTabWidget(group);
    PageControlFlash->setObjectName(QStringLiteral("PageControlFlash"));
    TabFlash333 = BuildLayoutTab(333);
    TabFlash334 = BuildLayoutTab(334);
    PageControlFlash->addTab(TabFlash333, StateImage(0), QStringLiteral("<= v.333"));
    PageControlFlash->addTab(TabFlash334, StateImage(0), QStringLiteral(">= v.334"));
    TabThermistorTable = new QWidget(PageControlFlash);
    TabThermistorTable->setObjectName(QStringLiteral("TabThermistorTable"));
    auto* memoLayout = new QVBoxLayout(TabThermistorTable);
    AdvMemo1 = new QPlainTextEdit(TabThermistorTable);
    AdvMemo1->setObjectName(QStringLiteral("AdvMemo1"));
    AdvMemo1->setReadOnly(true);
    AdvMemo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    AdvMemo1->setPlaceholderText(QStringLiteral("The thermistor table has not been read from this controller."));
    memoLayout->addWidget(AdvMemo1);
    // The styler's two keyword lists are cleared in PageControlFlashChange before each
    // rehighlight.
    Styler = new TFlashStyler(AdvMemo1->document());
    PageControlFlash->addTab(TabThermistorTable, QStringLiteral("Thermistor table"));
    groupLayout->addWidget(PageControlFlash, 1);
    // The group takes the page's free height, not the base page's closing stretch.
    QLayout* page = PageLayout();
    // Only a trailing spacer is removed, so that the group, inserted after the page layout's first
    // item with stretch 1, takes the free height.
    if (page->count() > 0 && page->itemAt(page->count() - 1)->spacerItem())
        delete page->takeAt(page->count() - 1);
    PageLayout()->insertWidget(1, group, 1);

    connect(PageControlFlash, &QTabWidget::currentChanged, this, [this] { PageControlFlashChange(); });
    connect(RzBitBtn16, &QToolButton::clicked, this, &TFlashPage::Button1Click);
    connect(RzBitBtn17, &QToolButton::clicked, this, &TFlashPage::RzBitBtn17Click);
    connect(RzBitBtn18, &QToolButton::clicked, this, &TFlashPage::RzBitBtn18Click);

    // Every callback captures this; actions_ holding them is owned by the page and is destroyed
    // with it.
    TFlashHost host;
    host.Device = [this] { return Context().Device(); };
    host.Prompts = [this]() -> Prompter& { return Context().Prompts(); };
    host.Owner = [this] { return Context().Window(); };
    host.PortOpen = [this] { return Context().CurrentPort().Opened; };
    host.Port = [this] {
        const TCurrentPort& row = Context().CurrentPort();
        TFlashPort port;
        // A row that is not open gives a null handle.
        port.Handle = row.Opened ? row.Handle : nullptr;
        // Only the address's low 8 bits are kept.
        port.DevAddress = uint8_t(row.Address);
        port.DevAdvAddress = row.AdvAddress;
        port.WakeMode = row.WakeSymbolic ? 1 : 0;
        return port;
    };
    // The page's own hooks may be unset: then no folder is proposed, a chosen folder is dropped,
    // and an address take-over reports false.
    host.InitialDir = [this] { return InitialDir ? InitialDir() : QString(); };
    host.SetInitialDir = [this](const QString& dir) {
        if (SetInitialDir)
            SetInitialDir(dir);
    };
    host.TakeOverAddress = [this](int address) { return TakeOverAddress && TakeOverAddress(address); };
    // Without the page's hook, the actions' own ReadTable is used; actions_ is only assigned
    // below, but this runs later, once it is set.
    host.ReadThermistorTable = [this] {
        if (ReadThermistorTable)
            ReadThermistorTable();
        else
            actions_->ReadTable();
    };
    host.ShowViews = [this] { PageControlFlashChange(); };
    // An empty path hides the note; otherwise the file is named with native separators. ShowAge
    // follows because values from a file are never marked old.
    host.ViewsShowFile = [this](const QString& path) {
        viewSource_->setText(path.isEmpty() ? QString()
                                            : QStringLiteral("The views show the file %1, not the controller's memory.")
                                                  .arg(QDir::toNativeSeparators(path)));
        viewSource_->setVisible(!path.isEmpty());
        ShowAge();
    };
    // Slot 0 is the 333 view, slot 1 the 334 view. Layout 0 sets both; 333 sets only slot 0
    // ((false)==(i==1) holds for i=0); 334 sets only slot 1. An empty cause clears the mark.
    host.ViewsOld = [this](const QString& cause, int layout) {
        for (int i = 0; i < 2; ++i)
            if (layout == 0 || (layout > 333) == (i == 1))
                viewsOld_[i] = OldCause(cause);
        ShowAge();
    };
    host.TableOld = [this](const QString& cause) {
        tableOld_ = OldCause(cause);
        ShowAge();
    };
    // Any layout above 333 is shown in the 334 view.
    host.ShowView = [this](int layout) {
        if (layout > 333)
            ShowFlashView334();
        else
            ShowFlashView333();
    };
    // The page's own runner is the default; SetRunner with null returns to it.
    ownRunner_ = std::make_unique<TTransferRunner>();
    host.Runner = ownRunner_.get();
    actions_ = std::make_unique<TFlashActions>(host);
}

TFlashPage::~TFlashPage() = default;

void TFlashPage::SetRunner(TTransferRunner* runner)
{
    actions_->SetRunner(runner ? runner : ownRunner_.get());
}

QWidget* TFlashPage::BuildLayoutTab(int layout)
{
    // A field's frame and the margins around its text.
    constexpr int kFieldRoom = 10;
    // Rows with more than five values are split over two lines.
    constexpr int kMostOnALine = 5;
    auto* scroll = new QScrollArea(PageControlFlash);
    scroll->setObjectName(layout > 333 ? QStringLiteral("TabFlash334") : QStringLiteral("TabFlash333"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* grid = new QGridLayout(inner);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    // Display only: the fields are the controller's, but they must stay readable.
    QPalette shown = inner->palette();
    // Disabled fields keep the active text colour, so they stay readable.
    shown.setColor(QPalette::Disabled, QPalette::Text, shown.color(QPalette::Active, QPalette::Text));
    int row = 0;
    // A field with OnlyLayout 0 is shown on both tabs; otherwise only on its own layout's tab. A
    // row left with no field gets no label.
    for (const TFlashRowSpec& spec : FlashViewRows()) {
        std::vector<const TFlashEditSpec*> shownEdits;
        for (const TFlashEditSpec& e : spec.Edits)
            if (e.OnlyLayout == 0 || e.OnlyLayout == layout)
                shownEdits.push_back(&e);
        if (shownEdits.empty())
            continue;
        // Rows of six or seven values go on two lines: on one, they and their names are wider
        // than the page at the window's own width.
        const int count = int(shownEdits.size());
        // Example: 7 values give perLine 4 (lines of 4 and 3), 6 give 3 and 3, and 5 stay on one
        // line.
        const int perLine = count > kMostOnALine ? (count + 1) / 2 : count;
        int at = 0;
        for (const TFlashEditSpec* e : shownEdits) {
            auto* edit = new QLineEdit(inner);
            const QString name = e->NameFor(layout);
            edit->setObjectName(name);
            edit->setEnabled(false);
            edit->setPalette(shown);
            // Wide enough for the longest text of its format, a sign included ("-2.450000E+02").
            int widest = 80;
            if (e->Text) {
                // The width is measured from the text of empty data with a '-' prepended, plus the
                // frame room, and is never below 80.
                const QString sample = e->Text(TFlashViewData{});
                if (!sample.isEmpty())
                    widest = qMax(widest, edit->fontMetrics().horizontalAdvance(QLatin1Char('-') + sample) + kFieldRoom);
            }
            // Information fields span columns 1–4 of their first line, 250 to 400 wide; other
            // fields go to line at/perLine and column 1 + at%perLine.
            const bool info = e->Base.startsWith(QLatin1String("edInfo"));
            edit->setMinimumWidth(info ? 250 : widest);
            edit->setMaximumWidth(info ? 400 : qMax(110, widest));
            if (info)
                grid->addWidget(edit, row, 1, 1, 4);
            else
                grid->addWidget(edit, row + at / perLine, 1 + at % perLine);
            ++at;
            // Names come from NameFor(layout), so both tabs share one map. Row labels are keyed by
            // their row's first field.
            edits_.insert(name, edit);
        }
        auto* label = new QLabel(spec.Label, inner);
        label->setWordWrap(true);
        label->setMaximumWidth(170);
        // The line count is count/perLine rounded up (7 over 4 gives 2); the label spans those
        // lines.
        const int lines = (count + perLine - 1) / perLine;
        grid->addWidget(label, row, 0, lines, 1);
        rowLabels_.insert(shownEdits.front()->NameFor(layout), label);
        row += lines;
    }
    grid->setRowStretch(row, 1);
    // An expanding spacer in column 8, with its stretch, holds the fields to the left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 8);
    grid->setColumnStretch(8, 1);
    scroll->setWidget(inner);
    // This field is hidden on the 334 tab, together with its row's label.
    if (QLineEdit* fast = edits_.value(QStringLiteral("edFastMeasurements334"))) {
        fast->hide();
        rowLabels_.value(QStringLiteral("edFastMeasurements334"))->hide();
    }
    return scroll;
}

int TFlashPage::ControllerLayout() const
{
    // Context() is not const, hence the cast. Without a device, layout 333 is assumed.
    TKR7700Adv* device = const_cast<TFlashPage*>(this)->Context().Device();
    return device ? device->FlashLayout() : 333;
}

void TFlashPage::Fill(int layout, const QList<QPair<QString, QString>>& texts)
{
    // A layout with no memory read (or loaded) yet shows empty fields, not the zeros of an empty
    // buffer: "Address 00" would read as a value.
    const bool read = DumpHeld(layout);
    for (const auto& [name, text] : texts)
        if (QLineEdit* edit = edits_.value(name))
            ShowRead(edit, read ? text : QString());
    ShowAge();
}

bool TFlashPage::DumpHeld(int layout)
{
    // An emptied buffer holds only "0" characters; any read or loaded dump has more.
    TKR7700Adv* device = Context().Device();
    // An empty text also counts as nothing held.
    return device && device->FlashDumpText(layout).find_first_not_of('0') != std::string::npos;
}

void TFlashPage::ShowFlashView333()
{
    if (TKR7700Adv* device = Context().Device())
        Fill(333, FlashViewTexts(FlashViewData(device->FlashParams333)));
}

void TFlashPage::ReadStartValues()
{
    // Reset before each read, so a value from an earlier read never survives one that failed; with
    // no device or a closed port there are none.
    startValues_ = {};
    startFailure_.clear();
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().Opened)
        return;
    const TBusyNote note(this, QStringLiteral("Reading the start values of the channels (command 3Bh)..."));
    TCommandRun run(*device);
    for (uint8_t channel = 0; channel < 2; ++channel) {
        uint8_t mode = 0;
        float value = 0;
        uint16_t delay = 0;
        // Only a step that succeeds stores its value. Each failure is recorded by the run, and
        // they are joined below into one cause, separated by "; ".
        if (run.Step(QStringLiteral("start value of channel %1 (command 3Bh)").arg(channel + 1),
                     [&] { return device->ReadBootMode(channel, &mode, &value, &delay); }, TCommandRun::Rule::A))
            startValues_[channel] = value;
    }
    startFailure_ = run.Problems().join(QStringLiteral("; "));
}

void TFlashPage::ShowFlashView334()
{
    TKR7700Adv* device = Context().Device();
    if (!device)
        return;
    TFlashViewData data = FlashViewData(device->FlashParams334);
    const bool read = DumpHeld(334);
    if (read)
        ReadStartValues();
    // Start values the controller gave replace the ones decoded from memory.
    for (uint8_t channel = 0; channel < 2; ++channel)
        if (startValues_[channel])
            data.StartValue[channel] = *startValues_[channel];
    Fill(334, FlashViewTexts(data));
    // The start modes shown come from the memory read; the controller's own answer (3Bh) is what
    // confirms them. One it would not give leaves them marked, and the user is told.
    for (int channel = 0; channel < 2; ++channel)
        startModeOld_[channel] = read && !startFailure_.isEmpty() && !startValues_[channel]
                                     ? QStringLiteral("the controller's start mode (command 3Bh) could not be read: ") + startFailure_
                                     : QString();
    ShowAge();
    if (!read || startFailure_.isEmpty())
        return;
    // The status line is used only when the window is a QMainWindow; the message stays for 15 s.
    if (auto* main = qobject_cast<QMainWindow*>(Context().Window()))
        main->statusBar()->showMessage(QStringLiteral("Memory view: the start modes could not be read: ") + startFailure_,
                                       15000);
    // A start value the controller would not give is said to be missing, with why.
    for (const TFlashRowSpec& spec : FlashViewRows())
        for (const TFlashEditSpec& e : spec.Edits)
            for (int channel = 0; channel < 2; ++channel)
                if (e.Base == (channel == 0 ? QLatin1String("edBoot2") : QLatin1String("edBoot5")) && !startValues_[channel])
                    if (QLineEdit* edit = edits_.value(e.NameFor(334)); edit && edit->text().isEmpty())
                        ShowNotRead(edit, startFailure_);
}

void TFlashPage::PageControlFlashChange()
{
    // The green disc marks the tab of the layout the controller uses.
    const int layout = ControllerLayout();
    PageControlFlash->setTabIcon(0, StateImage(layout > 333 ? 0 : 1));
    PageControlFlash->setTabIcon(1, StateImage(layout > 333 ? 1 : 0));
    ShowFlashView333();
    ShowFlashView334();
    // The table is rebuilt only while its tab is the current one. It comes from the page's hook,
    // or else from the device when its table was read.
    if (PageControlFlash->currentWidget() == TabThermistorTable) {
        AdvMemo1->clear();
        Styler->Keywords(0).clear();
        Styler->Keywords(1).clear();
        QString table;
        if (ThermistorTableText)
            table = ThermistorTableText();
        else if (TKR7700Adv* device = Context().Device(); device && device->ThermistorTableRead)
            table = QString::fromLatin1(device->ThermistorTable);
        QStringList lines;
        // The table is cut into 32 lines of 16 characters, each ended at its first NUL: 512
        // characters give 32 lines. An empty table leaves the memo empty, so its placeholder
        // shows.
        for (int i = 0; i < 32; ++i) {
            QString line = table.mid(16 * i, 16);
            const int nul = line.indexOf(QChar(0));
            lines << (nul >= 0 ? line.left(nul) : line);
        }
        AdvMemo1->setPlainText(table.isEmpty() ? QString() : lines.join(QLatin1Char('\n')));
        Styler->rehighlight();
    }
    TKR7700Adv* device = Context().Device();
    // The start-screen and temperature-unit rows are shown only for firmware 340 and later.
    const bool screen = device && device->FirmwareNumber >= 340;
    for (const char* name : {"edStartScreen", "edTempUnits"}) {
        const QString n = QString::fromLatin1(name);
        edits_.value(n)->setVisible(screen);
        rowLabels_.value(n)->setVisible(screen);
    }
    ShowAge();
}

void TFlashPage::ShowAge()
{
    // A loaded file is no reading of the controller: its values are not old, the note says whose they are.
    const bool fromFile = !viewSource_->text().isEmpty();
    for (QLineEdit* edit : std::as_const(edits_)) {
        // A start value read just now (command 3Bh) is not part of the old memory.
        const QString name = edit->objectName();
        // Fields named with "333" at the end take slot 0's cause; all others take slot 1's.
        const QString& viewOld = viewsOld_[name.endsWith(QLatin1String("333")) ? 0 : 1];
        const bool old = !viewOld.isEmpty() && !fromFile;
        const bool freshStart = (name == QLatin1String("edBoot2_334") && startValues_[0]) ||
                                (name == QLatin1String("edBoot5_334") && startValues_[1]);
        const int modeChannel = name == QLatin1String("edBoot1_334") ? 0 : name == QLatin1String("edBoot4_334") ? 1 : -1;
        // An old-memory mark wins over a start-mode mark; a field matching neither has its mark
        // cleared.
        if (old && !edit->text().isEmpty() && !freshStart)
            MarkStale(edit, viewOld);
        else if (modeChannel >= 0 && !startModeOld_[modeChannel].isEmpty())
            MarkStale(edit, startModeOld_[modeChannel]);
        else
            ClearStale(edit);
    }
    // The table is marked only when it has a cause and shows text.
    if (!tableOld_.isEmpty() && !AdvMemo1->toPlainText().isEmpty())
        MarkStale(AdvMemo1, tableOld_);
    else
        ClearStale(AdvMemo1);
}

void TFlashPage::Execute()
{
    if (!Context().CurrentPort().Opened)
        return;
    // Blocking the signal stops setCurrentIndex from triggering a refresh; the refresh is then run
    // once, explicitly.
    const QSignalBlocker quiet(PageControlFlash);
    PageControlFlash->setCurrentIndex(ControllerLayout() > 333 ? 1 : 0);
    PageControlFlashChange();
}

void TFlashPage::AfterDeviceInfo()
{
    // Refreshes both layout views, but not the thermistor table.
    ShowFlashView333();
    ShowFlashView334();
}

void TFlashPage::Button1Click()
{
    actions_->Reload();
}

void TFlashPage::RzBitBtn17Click()
{
    // The tab index maps directly to TFlashShown because both share the same order.
    actions_->Save(static_cast<TFlashShown>(PageControlFlash->currentIndex()));
}

void TFlashPage::RzBitBtn18Click()
{
    actions_->Load();
}

void TFlashPage::actBacupFLASHExecute()
{
    actions_->Backup();
}

void TFlashPage::actRestoreFLASHExecute()
{
    actions_->Restore();
}

#pragma once
// The port list "memSerial": one row per serial port with the probe's verdict, the port groups
// of USB devices, the command / no-command marks and the open state. Every page of the main
// window talks to the port of the current row.
//
// The list is a plain table model: the marking, check box, colour and menu rules are functions
// of the model, so they are driven and tested without a view.
#include <QAbstractTableModel>
#include <QColor>
#include <functional>
#include <vector>

#include "app/ports/PortEnumerator.h"
#include "app/ports/PortRow.h"

class TSerialPortList : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns in the grid's order; those the grid doesn't show come last.
    enum Column {
        colBusy,
        colCommandInterface,
        colSelected1,
        colSelected2,
        colFirmware,
        colState,
        colPortName,
        colFriendlyName,
        colDeviceLocation,
        colPortDesc,
        colDeviceParent,
        colDevPath,
        colOpened,
        colHandle,
        colGroup,
        colDevAddress,
        colID,
        colInterface,
        colDevAdvAddress,
        colWakeMode,
        colCount
    };

    explicit TSerialPortList(QObject* parent = nullptr);

    // ---- model
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    static bool ColumnHidden(int column);
    // "upper|lower" as the grid's two-level title.
    static QString ColumnTitle(int column);

    // ---- rows
    int Count() const { return static_cast<int>(rows_.size()); }
    const TPortRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
    // Changes one row and tells the views.
    void Edit(int row, const std::function<void(TPortRow&)>& change);
    int FindPort(const QString& portName) const;
    int FindID(int id) const;
    int FirstMarkedCommand() const;   // first row with Selected1, -1 when none
    int NextID() const { return nextId_; }

    // ---- current row and its change handler
    int CurrentRow() const { return current_; }
    const TPortRow* Current() const { return current_ >= 0 && current_ < Count() ? &Row(current_) : nullptr; }
    // Moves the current row; runs the row-change handler when the row changed and the handler
    // is attached.
    void SetCurrentRow(int row);
    // The row-change handler (memSerialAfterScroll).
    std::function<void()> RowChanged;
    void RunRowChanged();
    bool HandlerAttached() const { return detached_ == 0; }
    // Detaches the row-change handler while it lives; nesting is fine.
    class TDetach {
    public:
        explicit TDetach(TSerialPortList& list) : list_(list) { ++list_.detached_; }
        ~TDetach() { --list_.detached_; }
        TDetach(const TDetach&) = delete;
        TDetach& operator=(const TDetach&) = delete;

    private:
        TSerialPortList& list_;
    };

    // ---- rescan
    void SetEnumerator(TPortEnumerator* enumerator) { enumerator_ = enumerator; }   // not owned
    // The port last saved as command port ("" when none); the rescan stands on it.
    std::function<QString()> LastCommandPort;
    // Lists the ports again at `baud`; the ports open in this program keep their rows, handles,
    // marks and addresses. False when the enumeration failed (the open rows are still there).
    bool GetSerealList(int baud);
    QString LastScanError() const { return lastScanError_; }
    // The probe address of the last rescan.
    int LastProbeAddress() const { return lastProbeAddress_; }

    // ---- marking (clicks on the Selected1 / Selected2 cells); true when a mark column was clicked
    bool CellClick(int row, int column);
    bool ClickCommand(int row);
    bool ClickNoCommand(int row);
    int FChosenRowID = -1;
    int FChosenGroup = 0;
    uint8_t FIsRS485 = 0;

    // ---- drawing rules
    bool ShowCommandBox(int row) const;
    bool ShowNoCommandBox(int row) const;
    // Background of the row by its group; `highlightText` stands for group 0, `normal` for the rest.
    QColor RowBackground(int row, const QColor& highlightText, const QColor& normal) const;
    static QColor GroupColor(int group, const QColor& highlightText, const QColor& normal);
    static QColor BusyTextColor() { return QColor(0x80, 0x80, 0x80); }
    // "0x01"
    static QString AddressText(int address);
    // The items "Select device Address ..." and "set baudrate && command interface" are enabled.
    bool AddressMenuEnabled() const;

    // The highlight-text colour used for group 0 by data(); the view sets it from its palette.
    void SetPalette(const QColor& highlightText, const QColor& normal);

signals:
    // The current row moved (the view follows it).
    void CurrentRowMoved(int row);
    // A mark was clicked and handled: the pending edit is to be posted.
    void MarkClicked();

private:
    void Append(TPortRow row);
    void Clear();
    void Group();
    // Lists the kept open rows that the scan didn't bring back (it failed, or missed them).
    // `scanned`: the scan ran, so a kept row it didn't list has lost its device.
    void RestoreKept(bool scanned);
    QModelIndex RowIndex(int row, int column) const { return index(row, column); }

    std::vector<TPortRow> rows_;
    std::vector<TPortRow> mem_;      // the open rows kept across a rescan
    TPortEnumerator* enumerator_ = nullptr;
    int nextId_ = 1;
    int current_ = -1;
    int detached_ = 0;
    QString lastScanError_;
    int lastProbeAddress_ = 1;
    QColor highlightText_{Qt::white};
    QColor normal_{Qt::white};
};

#pragma once
// The main window's controller object: the protocol object plus what the windows remember about
// the connected controller.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <array>
#include <cstdint>
#include <functional>

#include "device/protocol/CKr7700Device.h"
#include "device/transfer/FlashTransfer.h"
#include "device/transfer/RawBlock.h"

class Prompter;
class QWidget;

class TKR7700Adv : public CKr7700Device {
public:
    // The base's event hook runs the application's pending events during long waits.
    TKR7700Adv();

    QString FirmwareText;
    QString InfoText;
    QString IdText;
    QString ConnectionText;
    uint16_t DeviceId = 0;
    uint8_t InterfaceRs485 = 0;
    uint8_t WakeSymbolic = 0;
    uint8_t BaudIndex = 0;
    int32_t PortGroup = 0;

    // ---- parameter memory dump (the text of each layout and its decoded fields)
    char FlashDump333[kFlashDump333Size + 1] = {};
    char FlashDump334[kFlashDump334Size + 1] = {};
    TFlashParams333 FlashParams333{};
    TFlashParams334 FlashParams334{};
    // The current port row the dumps travel on (handle, addresses, WAKE form), taken on the GUI
    // thread before each transfer.
    TFlashPort DumpPort;
    // Bounds of the raw transfers; tests shorten them.
    TRawBlockLimits FlashLimits;

    // Reads layout 333 (548 characters) into FlashDump333 / layout 334 (552) into FlashDump334.
    // 1 request sent (the buffer holds what came), 0 not sent, -1 no port or request refused.
    // Called on the thread that holds the object's lock.
    int ReadFlashDump(TWakePacket& packet, const TFlashProgress& progress = {},
                      const std::atomic<bool>* cancel = nullptr, TFlashDetail* detail = nullptr);
    int ReadFlashDumpEx(TWakePacket& packet, const TFlashProgress& progress = {},
                        const std::atomic<bool>* cancel = nullptr, TFlashDetail* detail = nullptr);
    // Writes FlashDump333 / FlashDump334 and reads it back into the buffer: 548 / 552 read back
    // unchanged, -3 read-back differs, 0 not sent or the write failed, 1 written short, -1 the
    // request refused.
    int WriteFlashDump(TWakePacket& packet, const TFlashProgress& progress = {},
                       const std::atomic<bool>* cancel = nullptr, TFlashDetail* detail = nullptr);
    int WriteFlashDumpEx(TWakePacket& packet, const TFlashProgress& progress = {},
                         const std::atomic<bool>* cancel = nullptr, TFlashDetail* detail = nullptr);
    // Decodes FlashDump333 (firmware 333 or below) or FlashDump334 into its structure: 1 decoded
    // or empty, 0 wrong size or a character that is not a digit. Tells the user through the
    // prompter unless `silent`. GUI thread.
    int ParseFlashDump(int firmwareNumber, bool silent = false);
    // Builds one layout's text from the other's (333 / 334).
    void ConvertFlashDump(int from, int to);
    // After a connection: both texts all "0", decoded without a word.
    void ClearDumps();
    // The layout of the connected controller.
    int FlashLayout() const { return FlashLayoutOf(FirmwareNumber); }
    // The text of a layout's buffer (up to its first zero character).
    std::string FlashDumpText(int layout) const;
    // The prompter and the owner window of the decoder's boxes; the program's when unset.
    Prompter* FlashPrompter = nullptr;
    QWidget* FlashOwner = nullptr;
    // The controller's thermistor table (command 1Eh): 32 lines of 16 characters, lines 0..15
    // channel 1 and 16..31 channel 2, line c for the range line with code c. Only a complete
    // read of this connection fills it.
    static constexpr int kThermistorTableSize = 512;
    QByteArray ThermistorTable;                      // empty until read
    std::array<uint8_t, 32> ThermistorLineValid{};   // characters 15 and 16 of the line are "55"
    bool ThermistorTableRead = false;
    // Forgets the table (a new connection may be another controller).
    void ClearThermistorTable();
    // Takes a complete table: the text and the line flags (anything else is not taken).
    void SetThermistorTable(const QByteArray& table);

    // Results of the table read (command 1Eh, then the trigger "0" and 512 raw characters).
    static constexpr int kTableComplete = 1;     // all 512 characters came
    static constexpr int kTableNotSent = 0;      // the request frame could not be written
    static constexpr int kTableNoPort = -1;      // no command port, or the request refused
    static constexpr int kTableBusy = -2;        // another transfer holds the object: nothing sent
    static constexpr int kTableIncomplete = -3;  // fewer characters came (silent, stopped, too slow)
    static constexpr int kTableCancelled = -4;
    static constexpr int kTableBadByte = -5;     // 512 characters came, one of them no printable character
    // First character within 1 s of the trigger, gaps up to 300 ms, the whole table within twice
    // its line time plus 1.5 s.
    TRawBlockLimits ThermistorTableLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(300),
                                          std::chrono::milliseconds(1500)};
    // The read alone, holding the object's lock (tried, never waited for); safe on a worker. The
    // characters that came go to `text`; the members are not touched.
    int ReadThermistorTableText(std::string& text, const TRawProgress& progress = {},
                                const std::atomic<bool>* cancel = nullptr);
    // The read, then the members take a complete table (an incomplete one leaves the last table).
    int ReadThermistorTable(const TRawProgress& progress = {}, const std::atomic<bool>* cancel = nullptr,
                            std::size_t* received = nullptr);

private:
    // What a raw transfer on the command port (a dump, the table) came to, told like a framed
    // request's: the connection banner follows every exchange on the line.
    void NoteRawExchange(uint8_t command, const TRawBlockResult& result);
    int ReadDump(int layout, char* buffer, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                 TFlashDetail* detail);
    int WriteDump(int layout, char* buffer, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                  TFlashDetail* detail);
};

/*
 * Builds the Communication page: a form with the controller's address, extended address, command
 * interface, baud rate and WAKE mode, and a help browser whose two pictures are painted in code.
 * ShowValues fills the form from a view the port controller supplies. Apply gathers the form into
 * an input for that controller, and does nothing until SetController has given one. Execute
 * reloads the help HTML and registers the pictures again under Img1 and Img2, the names its IMG
 * tags use. The extended address and WAKE mode boxes are disabled, so the user cannot change them;
 * ShowValues still sets them.
 */
#include "app/pages/port/CommunicationPage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
// The address as the controller's documents write it: "0x01".
class THexSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Prints the value in base 16, padded to two digits and upper-cased; the spin box adds its
    // "0x" prefix, so 10 shows as "0x0A" and 127 as "0x7F".
    QString textFromValue(int value) const override
    {
        return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
    // Reads the digits as base 16; no success flag is checked, so text that is not hex gives 0.
    int valueFromText(const QString& text) const override
    {
        return text.trimmed().toInt(nullptr, 16);
    }
    // Runs on each keystroke. An empty digit part is Intermediate, so the field can be cleared and
    // retyped. A hex value inside the range is Acceptable. Anything else, including a value
    // outside 1..127, is Invalid and the keystroke is refused: "0x7F" gives 127 and is accepted,
    // while "0x80" gives 128 and is refused.
    QValidator::State validate(QString& text, int&) const override
    {
        QString digits = text;
        // Drops as many leading characters as the prefix has, two for "0x", before the digits are
        // read.
        digits.remove(0, prefix().size());
        bool ok = false;
        const int v = digits.trimmed().toInt(&ok, 16);
        if (digits.trimmed().isEmpty())
            return QValidator::Intermediate;
        return ok && v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
    }
};

// The four LEDs of the digital control board, as the help text's first picture shows them.
QImage LedPicture()
{
    // A 150 by 60 picture; LED i's circle is centred at x = 20 + 36i, so at 20, 56, 92 and 128,
    // with its label in a 32-pixel box below it.
    QImage image(150, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // One colour per LED, the first two alike.
    const QColor colours[] = {QColor(0x2e, 0xa0, 0x43), QColor(0x2e, 0xa0, 0x43), QColor(0xe0, 0xa0, 0x20),
                              QColor(0xd0, 0x30, 0x30)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(colours[i]);
        p.setPen(Qt::darkGray);
        p.drawEllipse(QPointF(20 + i * 36, 22), 10, 10);
        p.setPen(Qt::black);
        p.drawText(QRectF(4 + i * 36, 36, 32, 20), Qt::AlignCenter, QStringLiteral("LED%1").arg(i + 1));
    }
    return image;
}

// The table of exchange rates and WAKE modes the LEDs show.
QImage RateTablePicture()
{
    // One row per baud rate, in the same order as the page's baud rate boxes, plus a heading row;
    // each row is 24 pixels high, so five rates give a height of 24 * 6 + 1 = 145.
    const QStringList rows = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                              QStringLiteral("57600"), QStringLiteral("115200")};
    QImage image(300, 24 * (rows.size() + 1) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    const QStringList head = {QStringLiteral("Rate"), QStringLiteral("LED1"), QStringLiteral("LED2"), QStringLiteral("LED3")};
    for (int c = 0; c < head.size(); ++c)
        p.drawText(QRect(c * 75, 0, 75, 24), Qt::AlignCenter, head[c]);
    for (int r = 0; r < rows.size(); ++r) {
        p.drawText(QRect(0, 24 * (r + 1), 75, 24), Qt::AlignCenter, rows[r]);
        for (int bit = 0; bit < 3; ++bit) {
            // Row r's LED pattern is the binary form of r + 1, with bit 0 on LED1, bit 1 on LED2
            // and bit 2 on LED3. So 9600 (r = 0) lights LED1 alone, 57600 (r = 3, value 4) lights
            // LED3 alone, and 115200 (value 5) lights LED1 and LED3.
            const bool on = ((r + 1) >> bit) & 1;
            p.setBrush(on ? QColor(0x2e, 0xa0, 0x43) : Qt::white);
            // Each circle sits in the middle of its 75-pixel column; column 0 holds the rate.
            p.drawEllipse(QPoint(75 * (bit + 1) + 37, 24 * (r + 1) + 12), 6, 6);
        }
    }
    // Seven rules at y = 0 to 144: above the heading, between the rows and below the last one. The
    // extra pixel of height keeps the last rule inside the picture.
    for (int r = 0; r <= rows.size() + 1; ++r)
        p.drawLine(0, 24 * r, 299, 24 * r);
    return image;
}
} // namespace

TCommunicationPage::TCommunicationPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabCommunication"), QStringLiteral("Communication"), 1009, QStringLiteral("Communication"), parent)
{
    GroupCommunication = new QGroupBox(QStringLiteral("Current settings for connection"), this);
    GroupCommunication->setObjectName(QStringLiteral("GroupCommunication"));
    edDevAddress = new THexSpinBox(GroupCommunication);
    edDevAddress->setObjectName(QStringLiteral("edDevAddress"));
    // The address field holds 1 to 127; ShowValues clamps incoming values to the same range.
    edDevAddress->setRange(1, 127);
    edDevAddress->setValue(1);
    edDevAddress->setPrefix(QStringLiteral("0x"));
    cbAdvAddress = new QComboBox(GroupCommunication);
    cbAdvAddress->setObjectName(QStringLiteral("cbAdvAddress"));
    cbAdvAddress->setEditable(true);
    cbAdvAddress->addItems({QStringLiteral("0200"), QStringLiteral("0300"), QStringLiteral("0400")});
    cbAdvAddress->setEnabled(false);
    cbInterface = new QComboBox(GroupCommunication);
    cbInterface->setObjectName(QStringLiteral("cbInterface"));
    cbInterface->addItems({QStringLiteral("RS-232"), QStringLiteral("RS-485")});
    cbInterfaceBaudRate = new QComboBox(GroupCommunication);
    cbInterfaceBaudRate->setObjectName(QStringLiteral("cbInterfaceBaudRate"));
    cbInterfaceBaudRate->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                                   QStringLiteral("57600"), QStringLiteral("115200")});
    cbWakeMode = new QComboBox(GroupCommunication);
    cbWakeMode->setObjectName(QStringLiteral("cbWakeMode"));
    cbWakeMode->addItems({QStringLiteral("BINARY"), QStringLiteral("SYMBOLIC")});
    cbWakeMode->setEnabled(false);
    btCommunicationApply = new QPushButton(QStringLiteral("Apply"), GroupCommunication);
    btCommunicationApply->setObjectName(QStringLiteral("btCommunicationApply"));
    btCommunicationApply->setToolTip(QStringLiteral("Apply changes"));

    auto* form = new QFormLayout(GroupCommunication);
    form->addRow(QStringLiteral("Address"), edDevAddress);
    form->addRow(QStringLiteral("Extended Address"), cbAdvAddress);
    form->addRow(QStringLiteral("Command Interface"), cbInterface);
    form->addRow(QStringLiteral("BaudRate"), cbInterfaceBaudRate);
    form->addRow(QStringLiteral("Wake mode"), cbWakeMode);
    form->addRow(QString(), btCommunicationApply);

    HTMLStaticText1 = new QTextBrowser(this);
    HTMLStaticText1->setObjectName(QStringLiteral("HTMLStaticText1"));
    // Registered here so the pictures are there for whatever the browser shows before Execute
    // runs.
    HTMLStaticText1->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("Img1")), LedPicture());
    HTMLStaticText1->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("Img2")), RateTablePicture());

    auto* row = new QHBoxLayout;
    row->addWidget(GroupCommunication, 0, Qt::AlignTop);
    row->addWidget(HTMLStaticText1, 1);
    // Inserted at position 1 of the page's layout, with stretch 1 for the row of form and help
    // text.
    PageLayout()->insertLayout(1, row, 1);
    PageLayout()->setStretch(PageLayout()->count() - 1, 0);   // the help text takes the whole height

    connect(btCommunicationApply, &QPushButton::clicked, this, &TCommunicationPage::btCommunicationApplyClick);
    connect(cbInterface, &QComboBox::currentIndexChanged, this, &TCommunicationPage::cbInterfaceChange);
}

void TCommunicationPage::ShowValues(const TCommunicationView& view)
{
    GroupCommunication->setTitle(view.GroupCaption);
    // Clamped to the spin box's range, so an address of 0 shows as 0x01 and 200 as 0x7F.
    edDevAddress->setValue(qBound(1, view.Address, 127));
    // Set as text, since the box is editable and the value need not be one of its items.
    cbAdvAddress->setCurrentText(view.AdvAddressText);
    cbInterface->setCurrentIndex(view.Interface);
    cbInterfaceBaudRate->setCurrentIndex(view.BaudIndex);
    cbWakeMode->setCurrentIndex(view.WakeMode);
}

void TCommunicationPage::Execute()
{
    // Each line is joined with a newline and shown as HTML, so tabs and line ends count only as
    // white space; line breaks come from the br tags.
    static const char* const lines[] = {
        "<b>Connection</b><br><br>",
        "\t\tThe device can be adjusted to different rates of communication. Each of the interfaces available can be command. The WAKE data format may be",
        "either symbol or binary.",
        "During 1 sec after the Device switched on, the LEDs indicate the rate of exchange via the interfaces and the mode WAKE as shown below.",
        "<br><br>",
        "<IND x=\"25\"><IMG  align=\"middle\" src=\"Img1\">",
        "<IND x=\"180\">There are four LEDs on the Digital Control Board (LED 1\u2026LED 4). <br>",
        "<br>",
        "<IND x=\"25\">Just after switching ON the Device, during 1 sec LEDs show the exchange rate per interface and the mode WAKE corresponding to the",
        "Table below",
        "<br><br>",
        "<IND x=\"25\"><IMG  align=\"middle\" src=\"Img2\">",
        "<br><br>",
        "<IND x=\"25\">Also after the switching on, the Device outputs an information line of the format given in the Table below. The line is outputted into the",
        "interface RS232 as well as into the interface RS485 (unless it is command). <br>",
    };
    QString html;
    for (const char* line : lines)
        html += QString::fromUtf8(line) + QLatin1Char('\n');
    HTMLStaticText1->setHtml(html);
    // Clearing a document drops its pictures; they are handed over again with the text.
    HTMLStaticText1->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("Img1")), LedPicture());
    HTMLStaticText1->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("Img2")), RateTablePicture());
    // Marks the whole document for layout again, so the pictures handed over after setHtml are
    // drawn.
    HTMLStaticText1->document()->markContentsDirty(0, HTMLStaticText1->document()->characterCount());
}

void TCommunicationPage::cbInterfaceChange()
{
    // The choice stays on the page until Apply sends it; the port rows keep their command marks.
}

void TCommunicationPage::btCommunicationApplyClick()
{
    // Without a controller the click does nothing.
    if (!controller_)
        return;
    TCommunicationInput input;
    // The spin box's integer value is sent, not its hex text.
    input.Address = edDevAddress->value();
    input.AdvAddressText = cbAdvAddress->currentText();
    input.Interface = cbInterface->currentIndex();
    input.BaudIndex = cbInterfaceBaudRate->currentIndex();
    input.WakeMode = cbWakeMode->currentIndex();
    controller_->CommunicationApply(input);
}

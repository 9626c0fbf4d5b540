/*
 * Looks up, through udev, where a serial port sits on its USB device and names it "USB Serial
 * Converter", or the same with a letter when the device has several serial ports. UdevPtr releases
 * each udev object it owns on every return path; parents taken from a device are only borrowed.
 * The USB device's system path tells whether the port is on USB and which ports share the device.
 */
#include "app/ports/PortEnumerator.h"

#include <libudev.h>

#include <memory>

namespace {
// One overload per udev type, so a single deleter serves every UdevPtr.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Gives the system path of the USB device above a tty, or an empty string when the tty is not on
// USB.
QString UsbDevicePath(udev_device* tty)
{
    // Not owned: a parent lives as long as its child.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    return usb ? QString::fromLocal8Bit(udev_device_get_syspath(usb)) : QString();
}
} // namespace

QString UsbInterfaceLocation(const QString& portName)
{
    // Only plain device names are looked up ("ttyUSB0"); a pseudo-terminal lives in a sub-folder.
    if (portName.isEmpty() || portName.contains(QLatin1Char('/')))
        return QString();
    UdevPtr<udev> u(udev_new());
    if (!u)
        return QString();
    UdevPtr<udev_device> tty(udev_device_new_from_subsystem_sysname(u.get(), "tty", portName.toLocal8Bit().constData()));
    if (!tty)
        return QString();
    const QString usbPath = UsbDevicePath(tty.get());
    if (usbPath.isEmpty())
        return QString();
    udev_device* iface = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
    const char* num = iface ? udev_device_get_sysattr_value(iface, "bInterfaceNumber") : nullptr;
    if (!num)
        return QString();

    // How many serial ports the same USB device has: one port reads as the plain converter.
    int siblings = 0;
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (e) {
        udev_enumerate_add_match_subsystem(e.get(), "tty");
        udev_enumerate_scan_devices(e.get());
        // Every tty on the same USB device is counted, this port included, so a port on USB gives
        // at least one.
        for (udev_list_entry* it = udev_enumerate_get_list_entry(e.get()); it; it = udev_list_entry_get_next(it)) {
            UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(it)));
            if (d && UsbDevicePath(d.get()) == usbPath)
                ++siblings;
        }
    }
    if (siblings <= 1)
        return QStringLiteral("USB Serial Converter");
    bool ok = false;
    // The interface number is read as hex: "02" gives 2 and the letter C. Numbers past 25 have no
    // letter and give an empty string.
    const int n = QString::fromLatin1(num).toInt(&ok, 16);
    if (!ok || n < 0 || n > 25)
        return QString();
    return QStringLiteral("USB Serial Converter ") + QChar(QLatin1Char(char('A' + n)));
}

#if __has_include("device/enum/EnumSerial.h") && defined(KR_PORTS_HAS_ENUM)
#include "app/ports/SystemPortEnumerator.inc"
#else
// In a build without the enumeration there is no system enumerator, only a null pointer.
std::unique_ptr<TPortEnumerator> MakeSystemPortEnumerator()
{
    return nullptr;
}
#endif

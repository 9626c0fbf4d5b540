#include "wizard/ShowWizard.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <memory>

#include "wizard/Wizard.h"

#define KR_WIZARD_EXPORT __attribute__((visibility("default")))

extern "C" {

KR_WIZARD_EXPORT void* _frmWizard = nullptr;

KR_WIZARD_EXPORT void _ShowWizard(void* hostWindow, const char16_t* baseUrl, const char16_t* portName,
                                  bool setBaudStep, bool showWelcome, const char* helpFile)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;   // the wizard is a window: without the caller's application there is nothing to show
    // Own copies of the caller's texts, taken before anything else runs.
    const QString url = baseUrl ? QString::fromUtf16(baseUrl) : QString();
    const QString port = portName ? QString::fromUtf16(portName) : QString();
    const QByteArray help = helpFile ? QByteArray(helpFile) : QByteArray();

    auto window = std::make_unique<TfrmWizard>(static_cast<QWidget*>(hostWindow));
    _frmWizard = window.get();
    window->SetOptions(setBaudStep, showWelcome, help);
    window->FillPortList();
    window->SetBaseUrl(url);
    window->SelectPort(port);
    window->StartInInternetMode();
    window->exec();
    // The window goes now, not later: the library may be unloaded as soon as this returns.
    _frmWizard = nullptr;
    window.reset();
    QCoreApplication::removePostedEvents(nullptr, QEvent::DeferredDelete);
}

} // extern "C"

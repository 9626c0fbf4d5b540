// Runs the firmware-update wizard on its own, the way the program calls it, so a person can
// reach every page: kr7700-wizard [--url URL] [--port NAME] [--set-baud-step] [--no-welcome]
//                                 [--help-file PATH] [--library PATH]
//                                 [--file PATH [--start]]
// --file takes a local firmware file on the file page and goes on to the programming page, as a
// person would; --start then presses Start there (for screenshots and scripted runs).
// For pictures only, `--page set-speed` opens the window on its set-speed page as after a
// successful programming run, without one (the window is then built here, not in the library).
#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QCommandLineParser>
#include <QLibrary>
#include <cstdio>

#include "wizard/ShowWizard.h"
#include "wizard/Wizard.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the KR7700 firmware-update wizard."));
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Update folder URL."), QStringLiteral("URL"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port name to preselect."), QStringLiteral("NAME"));
    const QCommandLineOption setBaud(QStringLiteral("set-baud-step"), QStringLiteral("Offer the set-speed page."));
    const QCommandLineOption noWelcome(QStringLiteral("no-welcome"), QStringLiteral("Skip the instructions page."));
    const QCommandLineOption help(QStringLiteral("help-file"), QStringLiteral("Help file."), QStringLiteral("PATH"));
    const QCommandLineOption library(QStringLiteral("library"), QStringLiteral("Wizard library."), QStringLiteral("PATH"),
                                     QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/dll/KR7700FirmwareUpdate.so"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("Local firmware file to take."), QStringLiteral("PATH"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Press Start on the programming page."));
    const QCommandLineOption page(QStringLiteral("page"),
                                  QStringLiteral("For pictures only: open on this page (set-speed) as after a "
                                                 "successful programming run, without one."),
                                  QStringLiteral("PAGE"));
    parser.addOptions({url, port, setBaud, noWelcome, help, library, file, start, page});
    parser.process(app);

    if (parser.isSet(page)) {
        if (parser.value(page) != QStringLiteral("set-speed")) {
            std::fprintf(stderr, "unknown page: %s (only set-speed)\n", qPrintable(parser.value(page)));
            return 2;
        }
        TfrmWizard window(nullptr);
        window.SetOptions(true, !parser.isSet(noWelcome), parser.value(help).toUtf8());
        window.FillPortList();
        window.SetBaseUrl(parser.value(url));
        window.SelectPort(parser.value(port));
        window.FProgrammed = true;
        window.GoToPage(TfrmWizard::SetSpeedPage);
        window.exec();
        return 0;
    }

    QLibrary lib(parser.value(library));
    if (!lib.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(lib.errorString()));
        return 1;
    }
    auto show = reinterpret_cast<ShowWizardFunction>(lib.resolve("_ShowWizard"));
    if (!show) {
        std::fprintf(stderr, "%s\n", qPrintable(lib.errorString()));
        return 1;
    }
    // The window exists only inside the call: the steps run from its event loop.
    auto** window = reinterpret_cast<void**>(lib.resolve("_frmWizard"));
    if (parser.isSet(file) && window) {
        const QString path = parser.value(file);
        const bool pressStart = parser.isSet(start);
        QTimer::singleShot(300, &app, [window, path, pressStart] {
            auto* dialog = static_cast<QDialog*>(*window);
            if (!dialog)
                return;
            auto click = [dialog](const char* name) {
                if (auto* b = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name)); b && b->isEnabled())
                    b->click();
            };
            auto* stack = dialog->findChild<QWidget*>(QStringLiteral("WizardImport"));
            if (stack && stack->findChild<QWidget*>(QStringLiteral("JvWizardWelcomePage1"))->isVisible())
                click("btNext");
            click("rb1File");
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("File1")))
                edit->setText(path);
            click("btNext");
            // A file the page refused keeps the wizard on the file page, with nothing to start.
            auto* programPage = dialog->findChild<QWidget*>(QStringLiteral("Page1Files"));
            if (pressStart && programPage && programPage->isVisible())
                click("btStart");
        });
    }
    const std::u16string u = parser.value(url).toStdU16String();
    const std::u16string p = parser.value(port).toStdU16String();
    const QByteArray h = parser.value(help).toUtf8();
    show(nullptr, u.c_str(), p.c_str(), parser.isSet(setBaud), !parser.isSet(noWelcome), h.constData());
    lib.unload();
    return 0;
}

// The firmware-update library fetching its update list, loaded and unloaded twice by a program
// that does not use Qt's network library itself (as the wizard tool does): the second call must
// find everything the first left in working order. The server is plain sockets on 127.0.0.1,
// so this process never links the network library on its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLibrary>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/wizard/WizardTestApp.h"
#include "wizard/ShowWizard.h"

namespace {

// Answers every request with the same update list.
class TinyListServer {
public:
    TinyListServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TinyListServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    int Served() const { return served_; }

private:
    void Run()
    {
        const std::string body = "[7]\r\nFILENAME=fw7.dx\r\nDESCRIPTION=Seven\r\n";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            if (write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()))
                ++served_;
            close(client);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

} // namespace

TEST(WizardLibraryNetwork, TwoCallsThatFetchTheListLoadAndUnloadCleanly)
{
    EnsureApplication();
    TinyListServer server;
    ASSERT_NE(server.Port(), 0);
    const std::u16string url =
        QStringLiteral("http://127.0.0.1:%1/downloads/kr7xxx/").arg(server.Port()).toStdU16String();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QLibrary library{QStringLiteral(KR_WIZARD_LIBRARY)};
        ASSERT_TRUE(library.load()) << qPrintable(library.errorString());
        auto show = reinterpret_cast<ShowWizardFunction>(library.resolve("_ShowWizard"));
        auto** window = static_cast<void**>(reinterpret_cast<void*>(library.resolve("_frmWizard")));
        ASSERT_TRUE(show && window);
        int rows = -1;
        // Polls until the list is in the grid (or gives up), then closes the window.
        std::function<void()> poll;
        QElapsedTimer waited;
        waited.start();
        poll = [&] {
            auto* dialog = static_cast<QDialog*>(*window);
            auto* grid = dialog->findChild<QTableView*>(QStringLiteral("DBGridEh1"));
            rows = grid->model()->rowCount();
            if (rows == 0 && waited.elapsed() < 20000) {
                QTimer::singleShot(20, poll);
                return;
            }
            dialog->findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
        };
        QTimer::singleShot(0, poll);
        show(nullptr, url.c_str(), u"ttyNOPE", false, false, "");
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(*window, nullptr);
        EXPECT_TRUE(library.unload());
    }
    EXPECT_EQ(server.Served(), 2);
}

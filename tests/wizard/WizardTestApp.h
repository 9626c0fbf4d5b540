#pragma once
// One application object per test process, made on first use.
#include <QApplication>

inline void EnsureApplication()
{
    if (!qApp) {
        static int argc = 1;
        static char name[] = "test_wizard";
        static char* argv[] = {name, nullptr};
        static auto* app = new QApplication(argc, argv);   // never destroyed: Qt must outlive static teardown
        (void)app;
    }
}

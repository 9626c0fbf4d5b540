// The serial and frame functions are found by name in the program file (the firmware wizard
// and outside tools bind them at run time), so its dynamic symbol table must define them.
#include <QProcess>
#include <QSet>
#include <QString>
#include <gtest/gtest.h>

TEST(ProgramExports, SerialAndFrameFunctionsAreDefinedInTheDynamicSymbolTable)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(KR_PROGRAM_FILE)});
    ASSERT_TRUE(nm.waitForFinished(60000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QSet<QString> defined;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // "address type name": a function lives in the text section.
        if (parts.size() == 3 && (parts[1] == "T" || parts[1] == "W"))
            defined.insert(QString::fromLatin1(parts[2]));
    }
    for (const char* name : {"AccessCOM", "OpenCOM", "CloseCOM", "SetModLns", "GetModLns", "PurgeCOM", "FlushCOM",
                             "GetMaskCOM", "SetMaskCOM", "WaitEventCOM", "RxFrame", "TxFrame"})
        EXPECT_TRUE(defined.contains(QString::fromLatin1(name))) << name << " is not exported by name";
}

#include "core/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/wait.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

using namespace vocalith;

namespace {

struct ExecCase {
    const char* name;
    const char* folder;  // where `vocalith` is installed, under a scratch folder
    const char* exec;    // the Exec value written, @ standing for the scratch folder
    // GLib looks for the program before it turns %% into %, so it finds no program with a % in its
    // path however the entry writes it: such a row checks the written value alone.
    bool glibStarts = true;
};

class AutostartExec : public ::testing::TestWithParam<ExecCase> {};

// Starts the entry the way a desktop does (GLib reads the file, unescapes the string, expands the
// field codes and splits the arguments) and returns whether exactly `program` ran.
bool desktopStarts(const QString& entry, const QString& program)
{
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(entry).constData());
    if (info == nullptr) {
        return false;
    }
    GPid pid = 0;
    const auto remember = [](GDesktopAppInfo*, GPid started, gpointer data) { *static_cast<GPid*>(data) = started; };
    GError* error = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                                    nullptr, nullptr, remember, &pid, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFile::exists(program + QStringLiteral(".ran"));
}

}  // namespace

TEST_P(AutostartExec, StartsThisInstallationsProgramWhateverItsPath)
{
    const ExecCase& row = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QString::fromUtf8(row.folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/vocalith");
    // Leaves a mark beside itself, so that it is known which program the entry started.
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n[ $# -eq 0 ] && touch \"$0.ran\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_EQ(AutostartEntry::execValue(program), QString::fromUtf8(row.exec).replace(u'@', scratch.path()));

    const AutostartEntry entry(program, scratch.filePath(QStringLiteral("autostart/app.vocalith.Vocalith.desktop")));
    ASSERT_TRUE(entry.setEnabled(true).ok());
    EXPECT_TRUE(entry.isEnabled());
    if (row.glibStarts) {
        EXPECT_TRUE(desktopStarts(entry.path(), program)) << entry.contents().toStdString();
    }

    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry.path()});
    ASSERT_TRUE(validate.waitForFinished()) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
}

// The scratch folder's own path holds no reserved character.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartExec,
                         ::testing::Values(ExecCase{"Plain", "bin", R"(@/bin/vocalith)"},
                                           ExecCase{"Space", "my apps", R"("@/my apps/vocalith")"},
                                           ExecCase{"DoubleQuote", "say \"hi\"", R"("@/say \\"hi\\"/vocalith")"},
                                           ExecCase{"SingleQuote", "it's", R"("@/it's/vocalith")"},
                                           ExecCase{"Dollar", "$HOME", R"("@/\\$HOME/vocalith")"},
                                           ExecCase{"Backtick", "`id`", R"("@/\\`id\\`/vocalith")"},
                                           ExecCase{"Backslash", "a\\b", R"("@/a\\\\b/vocalith")"},
                                           ExecCase{"Percent", "100%", R"(@/100%%/vocalith)", false},
                                           ExecCase{"NonAscii", "Zoë Saldaña/日本語",
                                                    R"("@/Zoë Saldaña/日本語/vocalith")"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain name would start whatever PATH finds first: no entry is written for one.
TEST(AutostartEntry, IsNotWrittenWithoutAnAbsoluteProgram)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const QString& program : {QString(), QStringLiteral("vocalith"), QStringLiteral("bin/vocalith")}) {
        const AutostartEntry entry(program, scratch.filePath(QStringLiteral("autostart/v.desktop")));
        EXPECT_FALSE(entry.setEnabled(true).ok()) << program.toStdString();
        EXPECT_FALSE(QFile::exists(entry.path())) << program.toStdString();
    }
}

/*
 * Reads and writes GNOME's custom keyboard shortcuts through GSettings, so that a key press runs
 * the vocalith program. planned() only builds an entry; status(), add() and remove() reach the
 * store, and each starts with Schemas::find(), whose problem text must be empty before its schemas
 * are used. Whether an entry is Vocalith's is decided by its command alone, in runsVocalith(), so
 * the command planned() builds has to stay one that test accepts. Nothing is cached between calls,
 * and after a change both writers read the path list back before they report success.
 */
#include "desktop/gnome/GnomeCustomShortcut.h"

#include "core/SystemLog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

// Qt's `signals` keyword would turn a field of GIO's D-Bus headers into an access specifier.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <memory>

namespace vocalith {

namespace {

constexpr char listSchemaId[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char entrySchemaId[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// Holds settings paths only: the name, command and binding of each shortcut are kept under the
// entry schema at its path.
constexpr char listKey[] = "custom-keybindings";
// Ends in a slash because add() appends one folder to it: with "custom0/" it makes a path that
// isValidPath() accepts.
constexpr char entryPrefix[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const QString entryName = QStringLiteral("Vocalith dictation");
// As for the compositor bindings: on nearly every keyboard, and seldom needed alone.
const QString fallbackKey = QStringLiteral("rightctrl");

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("GnomeCustomShortcut"));
    return instance;
}

// The deleters here pair each kind of GLib memory with its own release call, so the early returns
// below leak nothing. A value has to go into the wrapper with the matching deleter.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
// Frees the strings together with their array, so readPaths() and runsVocalith() copy the text
// into QStrings first.
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using Strv = std::unique_ptr<gchar*, StrvFree>;
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GString_ = std::unique_ptr<gchar, Free>;

// The sentence comes from description(); `detail` adds what is particular to the case, such as the
// program path that was refused.
Error makeError(GnomeShortcutError error, const QString& detail = {})
{
    return Error::make(error, description(error), 0, detail);
}

// The default source belongs to GLib and can be null, so it is tested and not released; a schema
// that is found is a new reference, which SchemaPtr owns. TRUE searches the parent sources too.
// Looking a schema up first matters because GSettings aborts the process when asked for one that
// is not installed.
SchemaPtr lookUpSchema(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return SchemaPtr(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// GSettings aborts the process on a path that breaks its rules, and the list is anyone's to write.
bool isValidPath(const QString& path)
{
    return path.startsWith(u'/') && path.endsWith(u'/') && !path.contains(QLatin1String("//"));
}

// The key must exist in the settings' schema, since GSettings aborts on an unknown one.
QString readString(GSettings* settings, const char* key)
{
    const GString_ value(g_settings_get_string(settings, key));
    return QString::fromUtf8(value.get());
}

// The two schemas, or why GNOME's shortcuts cannot be reached here.
struct Schemas {
    SchemaPtr list;
    SchemaPtr entry;
    // Empty means that both schemas were found and the back end keeps settings. When it is set,
    // `list` and `entry` may be null.
    QString problem;

    static Schemas find()
    {
        Schemas schemas;
        schemas.list = lookUpSchema(listSchemaId);
        schemas.entry = lookUpSchema(entrySchemaId);
        // The key is checked as well as the schema, because readPaths() would abort the process on
        // a list schema that lacks it.
        if (!schemas.list || !schemas.entry || !g_settings_schema_has_key(schemas.list.get(), listKey)) {
            schemas.problem = QStringLiteral("the GSettings schema %1 is not installed (package "
                                             "gnome-settings-daemon-common)")
                                  .arg(QString::fromLatin1(listSchemaId));
            return schemas;
        }
        // Without dconf, GIO keeps settings in memory and loses them at exit: nothing written
        // would ever reach the settings daemon.
        const GObjectPtr<GSettingsBackend> backend(g_settings_backend_get_default());
        // The back end is recognised by its GObject type name; having none at all gives an empty
        // name and is refused in the same way.
        const QByteArray type = backend ? QByteArray(G_OBJECT_TYPE_NAME(backend.get())) : QByteArray();
        if (type.isEmpty() || type == "GMemorySettingsBackend" || type == "GNullSettingsBackend") {
            schemas.problem = QStringLiteral("GSettings has no back end that keeps settings (package "
                                             "dconf-gsettings-backend)");
        }
        return schemas;
    }

    // No path is given because the list schema has a fixed one. The null back end means the
    // default, which is the one find() has judged.
    GObjectPtr<GSettings> listSettings() const
    {
        return GObjectPtr<GSettings>(g_settings_new_full(list.get(), nullptr, nullptr));
    }

    // The entry schema is relocatable, so the path picks the shortcut. It must have passed
    // isValidPath() or be built from entryPrefix.
    GObjectPtr<GSettings> entrySettings(const QString& path) const
    {
        return GObjectPtr<GSettings>(g_settings_new_full(entry.get(), nullptr, path.toUtf8().constData()));
    }
};

QStringList readPaths(GSettings* list)
{
    const Strv paths(g_settings_get_strv(list, listKey));
    QStringList result;
    for (gchar** each = paths.get(); each && *each; ++each) {
        result << QString::fromUtf8(*each);
    }
    return result;
}

// `bytes` owns the UTF-8 text that `pointers` only borrows, so it has to live until the call
// returns. The pointers are taken in a second loop, once `bytes` has stopped growing, and a null
// ends the array as GLib expects.
bool writePaths(GSettings* list, const QStringList& paths)
{
    std::vector<QByteArray> bytes;
    std::vector<const gchar*> pointers;
    for (const QString& path : paths) {
        bytes.push_back(path.toUtf8());
    }
    for (const QByteArray& each : bytes) {
        pointers.push_back(each.constData());
    }
    pointers.push_back(nullptr);
    // True says that the key was writable, not that the value reached the store: stored() checks
    // that.
    return g_settings_set_strv(list, listKey, pointers.data());
}

// Keeps the order of `paths`, so the front entry, which status() and add() hand out, is the first
// in GNOME's list. A malformed path is passed over before any GSettings object is made for it.
std::vector<GnomeShortcut> vocalithEntries(const Schemas& schemas, const QStringList& paths)
{
    std::vector<GnomeShortcut> found;
    for (const QString& path : paths) {
        if (!isValidPath(path)) {
            log().info(u"Passed over a custom shortcut with a malformed settings path: %1", {pub(path)});
            continue;
        }
        const GObjectPtr<GSettings> entry = schemas.entrySettings(path);
        GnomeShortcut shortcut{path, readString(entry.get(), "name"), readString(entry.get(), "command"),
                               readString(entry.get(), "binding")};
        if (GnomeCustomShortcut::runsVocalith(shortcut.command)) {
            found.push_back(std::move(shortcut));
        }
    }
    return found;
}

// Waits for the writes to reach the store and reads the list afresh: dconf reports a write it
// could not make (no dconf service) only by dropping it, so a value read back is the proof.
bool stored(const Schemas& schemas, const QString& path, bool listed)
{
    g_settings_sync();
    const GObjectPtr<GSettings> list = schemas.listSettings();
    return readPaths(list.get()).contains(path) == listed;
}

}  // namespace

QString description(GnomeShortcutError error)
{
    switch (error) {
    case GnomeShortcutError::settingsMissing:
        return QStringLiteral("GNOME's keyboard shortcuts cannot be reached here.");
    case GnomeShortcutError::notWritable:
        return QStringLiteral("GNOME's custom keyboard shortcuts are locked by the system's settings.");
    case GnomeShortcutError::notStored:
        return QStringLiteral("GNOME's settings did not keep the change (is the dconf service running?).");
    case GnomeShortcutError::noProgram:
        return QStringLiteral("The vocalith program was not found, so no shortcut can run it.");
    }
    return {};
}

// A program path made only of plain characters is returned as it is. Otherwise /opt/it's/vocalith
// becomes '/opt/it'\''s/vocalith', which GLib splits back into the one original argument.
QString GnomeCustomShortcut::quotedProgram(const QString& program)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(program).hasMatch()) {
        return program;
    }
    // Single quotes keep everything but a single quote, which closes, is escaped and reopens.
    QString quoted = program;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Touches no settings. A relative or empty program path is an error, but an awkward key is not:
// one without a compositor name is replaced by the fallback key, and one that GNOME also uses is
// kept, with a warning in `note`. The path of the result stays empty until add() picks one.
Result<GnomeShortcut> GnomeCustomShortcut::planned(const PushToTalkKey& key, const QString& program, QString* note)
{
    if (program.isEmpty() || !QFileInfo(program).isAbsolute()) {
        return makeError(GnomeShortcutError::noProgram, program);
    }
    QString binding = key.compositorKeyName();
    if (binding.isEmpty()) {
        binding = PushToTalkKey::fromName(fallbackKey).compositorKeyName();
        if (note) {
            *note = key.isFn()
                        ? QStringLiteral("Fn cannot be bound in GNOME (most keyboards never report it): the "
                                         "shortcut uses Right Ctrl. Choose another key on the Preferences "
                                         "page to bind that one instead.")
                        : QStringLiteral("GNOME has no name for %1 here: the shortcut uses Right Ctrl.").arg(key.name);
        }
    } else if (note) {
        note->clear();
        // The settings daemon binds these itself (F13 is the Tools key, which opens Settings):
        // whichever grabs the key first keeps it, so the shortcut would run only some of the time.
        static const QStringList taken{QStringLiteral("XF86Tools"), QStringLiteral("XF86AudioMicMute"),
                                       QStringLiteral("XF86TouchpadToggle"), QStringLiteral("XF86TouchpadOn"),
                                       QStringLiteral("XF86TouchpadOff")};
        if (taken.contains(binding)) {
            *note = QStringLiteral("GNOME uses %1 (%2) for a shortcut of its own, which may keep the key: choose "
                                   "another key on the Preferences page, such as Right Ctrl or Pause.")
                        .arg(key.name.toUpper(), binding);
        }
    }
    return GnomeShortcut{{}, entryName, quotedProgram(program) + QStringLiteral(" toggle"), binding};
}

// Splits the command as a shell would, without running it, then wants exactly a program and a
// verb. "/usr/bin/vocalith toggle" passes whatever its folder; "env vocalith toggle" has three
// arguments and does not, nor does a command with an unclosed quote.
bool GnomeCustomShortcut::runsVocalith(const QString& command)
{
    gchar** argv = nullptr;
    gint argc = 0;
    if (!g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, nullptr)) {
        return false;
    }
    const Strv arguments(argv);
    if (argc != 2) {
        return false;
    }
    const QString program = QString::fromUtf8(argv[0]);
    const QString verb = QString::fromUtf8(argv[1]);
    return QFileInfo(program).fileName() == QLatin1String("vocalith") &&
           (verb == QLatin1String("toggle") || verb == QLatin1String("press") || verb == QLatin1String("release"));
}

// Having no entry is not a problem: `available` is then true and `present` stays empty.
GnomeCustomShortcut::Status GnomeCustomShortcut::status()
{
    Status status;
    const Schemas schemas = Schemas::find();
    if (!schemas.problem.isEmpty()) {
        status.reason = schemas.problem;
        return status;
    }
    status.available = true;
    const GObjectPtr<GSettings> list = schemas.listSettings();
    std::vector<GnomeShortcut> entries = vocalithEntries(schemas, readPaths(list.get()));
    if (!entries.empty()) {
        status.present = std::move(entries.front());
    }
    return status;
}

// The search for an existing entry comes before the test for write access, so an entry already
// there is returned even where the settings are locked.
Result<GnomeShortcut> GnomeCustomShortcut::add(const GnomeShortcut& shortcut)
{
    const Schemas schemas = Schemas::find();
    if (!schemas.problem.isEmpty()) {
        return makeError(GnomeShortcutError::settingsMissing, schemas.problem);
    }
    const GObjectPtr<GSettings> list = schemas.listSettings();
    QStringList paths = readPaths(list.get());
    if (std::vector<GnomeShortcut> existing = vocalithEntries(schemas, paths); !existing.empty()) {
        return std::move(existing.front());
    }
    if (!g_settings_is_writable(list.get(), listKey)) {
        return makeError(GnomeShortcutError::notWritable);
    }
    // Named as GNOME Settings names them: the lowest customN not in the list.
    QString path;
    // With custom0 and custom2 in the list, n = 0 is taken and n = 1 is free, so the new entry
    // becomes custom1. The loop ends because the list is finite.
    for (int n = 0; path.isEmpty(); ++n) {
        const QString candidate = QStringLiteral("%1custom%2/").arg(QString::fromLatin1(entryPrefix)).arg(n);
        if (!paths.contains(candidate)) {
            path = candidate;
        }
    }
    // The entry first, then the list that makes the settings daemon read it.
    const GObjectPtr<GSettings> entry = schemas.entrySettings(path);
    const bool written = g_settings_set_string(entry.get(), "name", shortcut.name.toUtf8().constData()) &&
                         g_settings_set_string(entry.get(), "command", shortcut.command.toUtf8().constData()) &&
                         g_settings_set_string(entry.get(), "binding", shortcut.binding.toUtf8().constData());
    paths << path;
    if (!written || !writePaths(list.get(), paths)) {
        return makeError(GnomeShortcutError::notWritable);
    }
    if (!stored(schemas, path, true)) {
        return makeError(GnomeShortcutError::notStored);
    }
    log().info(u"Added the GNOME shortcut %1 at %2", {pub(shortcut.binding), pub(path)});
    GnomeShortcut added = shortcut;
    added.path = path;
    return added;
}

// Finding nothing to remove succeeds before write access is tested, so locked settings matter only
// when there is an entry to take out.
Result<void> GnomeCustomShortcut::remove()
{
    const Schemas schemas = Schemas::find();
    if (!schemas.problem.isEmpty()) {
        return makeError(GnomeShortcutError::settingsMissing, schemas.problem);
    }
    const GObjectPtr<GSettings> list = schemas.listSettings();
    QStringList paths = readPaths(list.get());
    const std::vector<GnomeShortcut> ours = vocalithEntries(schemas, paths);
    if (ours.empty()) {
        return {};
    }
    if (!g_settings_is_writable(list.get(), listKey)) {
        return makeError(GnomeShortcutError::notWritable);
    }
    // As GNOME Settings removes one: the entry's keys back to their defaults (the settings daemon
    // lets go of the key), then out of the list.
    for (const GnomeShortcut& each : ours) {
        // `paths` is the full list as read, so the shortcuts of other programs, and malformed
        // paths too, are written back unchanged.
        paths.removeAll(each.path);
        const GObjectPtr<GSettings> entry = schemas.entrySettings(each.path);
        for (const char* key : {"name", "command", "binding"}) {
            g_settings_reset(entry.get(), key);
        }
    }
    if (!writePaths(list.get(), paths)) {
        return makeError(GnomeShortcutError::notWritable);
    }
    for (const GnomeShortcut& each : ours) {
        log().info(u"Removed the GNOME shortcut at %1", {pub(each.path)});
    }
    // Each path is checked on its own, and one still listed is enough to report notStored.
    for (const GnomeShortcut& each : ours) {
        if (!stored(schemas, each.path, false)) {
            return makeError(GnomeShortcutError::notStored);
        }
    }
    return {};
}

}  // namespace vocalith

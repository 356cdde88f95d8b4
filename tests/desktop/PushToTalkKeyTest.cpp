// The key names a compositor binding gets must be the keysyms the compositor really sees: those
// xkbcommon gives the keys with the evdev rules and a US layout, as sway and Hyprland start.
#include "desktop/PushToTalkKey.h"

#include <libevdev/libevdev.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vocalith {
namespace {

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

TEST(PushToTalkKeyTest, CompositorKeyNamesAreTheKeysymsXkbGivesTheKeys)
{
    const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    ASSERT_NE(context, nullptr);
    const xkb_rule_names rules{"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_NE(keymap, nullptr) << "no xkb data (xkb-data)";

    int named = 0;
    for (int code = 0; code < KEY_MAX; ++code) {
        const char* evdevName = libevdev_event_code_get_name(EV_KEY, code);
        if (evdevName == nullptr || std::strncmp(evdevName, "KEY_", 4) != 0) {
            continue;
        }
        const QString name = PushToTalkKey::fromName(QString::fromLatin1(evdevName + 4)).compositorKeyName();
        if (name.isEmpty()) {
            continue;
        }
        ++named;
        const xkb_keysym_t* keysyms = nullptr;
        char keysym[64] = "";
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), xkb_keycode_t(code + 8), 0, 0, &keysyms) > 0) {
            xkb_keysym_get_name(keysyms[0], keysym, sizeof keysym);
        }
        EXPECT_EQ(name, QString::fromLatin1(keysym)) << evdevName;
    }
    EXPECT_GT(named, 80);

    for (const char* key : {"rightctrl", "RightAlt", "f13", "pause", "scrolllock", "a", "5"}) {
        EXPECT_FALSE(PushToTalkKey::fromName(QString::fromLatin1(key)).compositorKeyName().isEmpty()) << key;
    }
    // Fn is hardly ever reported; F19 has no keysym; the last is no key.
    for (const char* key : {"fn", "f19", "notakey"}) {
        EXPECT_EQ(PushToTalkKey::fromName(QString::fromLatin1(key)).compositorKeyName(), QString()) << key;
    }
}

}  // namespace
}  // namespace vocalith

#pragma once

#include <QApplication>

#include <memory>

namespace vocalith {

// The application object, its windows on the Qt platform the desktop platform picks for this
// session (DesktopPlatform::guiPlatform: xcb under Wayland with XWayland), its event loop
// without GLib. The choices are this process's alone: once the object exists
// QT_QPA_PLATFORM and QT_NO_GLIB are as they were, so the programs the application starts (a
// browser, settings pages) make their own.
std::unique_ptr<QApplication> createGuiApplication(int& argc, char** argv);

}  // namespace vocalith

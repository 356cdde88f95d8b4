/*
 * Turns the error codes of key monitoring and text insertion into translated sentences, and into
 * Error values that carry them. Each makeError takes its sentence from the description overload
 * for its own enum, so an Error and a direct call to description say the same.
 */
#include "desktop/DesktopErrors.h"

#include <QCoreApplication>

namespace vocalith {

QString description(FnKeyMonitorError error)
{
    switch (error) {
    case FnKeyMonitorError::inputMonitoringPermissionMissing:
        // Context and sentence are written as literals inside the call because Qt's lupdate
        // collects them from the source; a text passed in through a variable would not reach the
        // translators.
        return QCoreApplication::translate("DesktopErrors",
                                           "Input Monitoring permission is required for Fn key detection.");
    case FnKeyMonitorError::eventTapCreationFailed:
        return QCoreApplication::translate("DesktopErrors",
                                           "Unable to create a global keyboard event tap for Fn key monitoring.");
    case FnKeyMonitorError::runLoopSourceCreationFailed:
        // Leaves the switch rather than returning, so that the return below also covers a value
        // outside the enum. There is no default label, so a compiler can warn when a new code has
        // no case.
        break;
    }
    return QCoreApplication::translate("DesktopErrors", "Unable to create run loop source for Fn key monitoring.");
}

Error makeError(FnKeyMonitorError error)
{
    return Error::make(error, description(error));
}

QString description(TextInsertionServiceError error)
{
    switch (error) {
    case TextInsertionServiceError::accessibilityPermissionMissing:
        return QCoreApplication::translate("DesktopErrors", "Accessibility permission is required to insert text.");
    case TextInsertionServiceError::eventSourceUnavailable:
        return QCoreApplication::translate("DesktopErrors", "Unable to create keyboard event source.");
    case TextInsertionServiceError::typingNotAllowed:
        return QCoreApplication::translate("DesktopErrors", "Typing into other applications has not been allowed.");
    case TextInsertionServiceError::textNotArrived:
        return QCoreApplication::translate("DesktopErrors", "The text did not arrive in the field as it was typed.");
    case TextInsertionServiceError::eventCreationFailed:
        break;
    }
    // Serves eventCreationFailed, and also any value that matches no case.
    return QCoreApplication::translate("DesktopErrors", "Unable to create keyboard events for text insertion.");
}

QString textNotArrivedRemedy()
{
    return QCoreApplication::translate(
        "DesktopErrors", "The field may hold part of it, or other characters: check it before you paste.");
}

Error makeError(TextInsertionServiceError error, const QString& detail)
{
    return Error::make(error, description(error), 0, detail);
}

}  // namespace vocalith

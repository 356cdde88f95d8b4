/*
 * Passes a service's answer, or its error's description, through typableText before printOutcome
 * prints it, and returns printOutcome's result as the exit code.
 */
#include "app/cli/Commands.h"

#include "desktop/TypingPlanner.h"
#include "speech/SpeechCommandLine.h"

namespace vocalith::cli {

int printServiceAnswer(const Result<QString>& answer)
{
    if (!answer) {
        Error failure = answer.error();
        failure.description = typableText(failure.description);
        return speech::printOutcome(failure);
    }
    return speech::printOutcome(typableText(answer.value()));
}

}  // namespace vocalith::cli

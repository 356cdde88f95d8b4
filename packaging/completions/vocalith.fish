# fish completion for vocalith: the commands, their options and the preference names.
set -l commands press release toggle transcribe edit record doctor config key history retry callback
set -l preferences push-to-talk-key push-to-talk-style service openai-origin transcription-model language microphone vocabulary show-live-transcript start-at-login

complete -c vocalith -f
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a press -d 'Start a dictation in the running Vocalith'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a release -d 'End the dictation'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a toggle -d 'Start a dictation or end the one in progress'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a transcribe -d 'Transcribe an audio file'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a edit -d 'Edit the text on standard input by an instruction'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a record -d 'Record from the microphone'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a doctor -d 'Say what serves in this session'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a config -d 'List, get, set or unset the preferences'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a key -d 'Store, remove or locate your own keys'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a history -d 'Print the last transcripts'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a retry -d 'Send the last failed recording again'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -a callback -d 'Pass a sign-in callback URL read from standard input'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version'
complete -c vocalith -n "not __fish_seen_subcommand_from $commands" -l help -d 'Print the commands'

complete -c vocalith -n '__fish_seen_subcommand_from transcribe' -l provider -x -a 'openai deepgram' -d 'The speech service'
complete -c vocalith -n '__fish_seen_subcommand_from transcribe' -F
complete -c vocalith -n '__fish_seen_subcommand_from edit' -l instruction -x -d 'What to do with the text'
complete -c vocalith -n '__fish_seen_subcommand_from record' -l streaming -d '16 kHz PCM, as streamed'
complete -c vocalith -n '__fish_seen_subcommand_from record' -l seconds -x -d 'How long'
complete -c vocalith -n '__fish_seen_subcommand_from doctor' -l latency -d 'The stage times of the last dictations'

complete -c vocalith -n '__fish_seen_subcommand_from config; and not __fish_seen_subcommand_from list get set unset' -a 'list get set unset'
complete -c vocalith -n "__fish_seen_subcommand_from config; and __fish_seen_subcommand_from get set unset; and not __fish_seen_subcommand_from $preferences" -a "$preferences"
complete -c vocalith -n '__fish_seen_subcommand_from config; and __fish_seen_subcommand_from set; and __fish_seen_subcommand_from push-to-talk-style' -a 'hold toggle'
complete -c vocalith -n '__fish_seen_subcommand_from config; and __fish_seen_subcommand_from set; and __fish_seen_subcommand_from service' -a 'openai deepgram'
complete -c vocalith -n '__fish_seen_subcommand_from config; and __fish_seen_subcommand_from set; and __fish_seen_subcommand_from show-live-transcript start-at-login' -a 'true false'

complete -c vocalith -n '__fish_seen_subcommand_from key; and not __fish_seen_subcommand_from set remove status' -a 'set remove status'
complete -c vocalith -n '__fish_seen_subcommand_from key; and __fish_seen_subcommand_from set remove' -a 'openai deepgram'

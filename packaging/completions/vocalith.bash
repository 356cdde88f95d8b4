# bash completion for vocalith: the commands, their options and the preference names.
_vocalith() {
    local cur prev words cword
    _init_completion || return
    local commands="press release toggle transcribe edit record doctor config key history retry callback --version --help"
    local preferences="push-to-talk-key push-to-talk-style service openai-origin transcription-model language microphone vocabulary show-live-transcript start-at-login"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    case ${words[1]} in
        transcribe)
            case $prev in
                --provider) COMPREPLY=($(compgen -W "openai deepgram" -- "$cur")) ;;
                *) COMPREPLY=($(compgen -W "--provider" -- "$cur")); _filedir ;;
            esac ;;
        edit) [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "--instruction" -- "$cur")) ;;
        record) [[ $prev != --seconds ]] && COMPREPLY=($(compgen -W "--streaming --seconds" -- "$cur")) ;;
        doctor) [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "--latency" -- "$cur")) ;;
        config)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "list get set unset" -- "$cur"))
            elif [[ $cword -eq 3 && ${words[2]} =~ ^(get|set|unset)$ ]]; then
                COMPREPLY=($(compgen -W "$preferences" -- "$cur"))
            elif [[ $cword -eq 4 && ${words[2]} == set ]]; then
                case $prev in
                    push-to-talk-style) COMPREPLY=($(compgen -W "hold toggle" -- "$cur")) ;;
                    service) COMPREPLY=($(compgen -W "openai deepgram" -- "$cur")) ;;
                    show-live-transcript | start-at-login) COMPREPLY=($(compgen -W "true false" -- "$cur")) ;;
                esac
            fi ;;
        key)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "set remove status" -- "$cur"))
            elif [[ $cword -eq 3 && ${words[2]} =~ ^(set|remove)$ ]]; then
                COMPREPLY=($(compgen -W "openai deepgram" -- "$cur"))
            fi ;;
    esac
}
complete -F _vocalith vocalith

# fish completion for klono and klono-dump, offering what the bash completion
# offers: klono's first word is a module file, by its name as typed, or an
# option; its step and count complete nothing. klono-dump completes its
# options and the files it takes, and nothing past them. A word that begins
# with "-" may be an option or a file's name: both are offered.

# Whether the word being completed is the command's first argument.
function __klono_first
    test (count (commandline -opc)) -eq 1
end

# Whether the word being completed is one of the files klono-dump takes:
# MODULE [OTHER], or MODULE COPY after --shift N.
function __klono_dump_file
    set -l words (commandline -opc)[2..-1]
    switch "$words[1]"
        case --shift
            test (count $words) -ge 2 -a (count $words) -le 3
        case --help -h --version
            return 1
        case '*'
            test (count $words) -le 1
    end
end

complete -c klono -f
complete -c klono -n __klono_first -F
complete -c klono -n __klono_first -l help -d 'the usage text'
complete -c klono -n __klono_first -l version -d 'the version'
complete -c klono -n __klono_first -s h -d 'the usage text'

complete -c klono-dump -f
complete -c klono-dump -n __klono_dump_file -F
complete -c klono-dump -n __klono_first -l shift -d 'check a copy: the step, the module, the copy'
complete -c klono-dump -n __klono_first -l help -d 'the usage text'
complete -c klono-dump -n __klono_first -l version -d 'the version'
complete -c klono-dump -n __klono_first -s h -d 'the usage text'

/*
 * Turns one of four fixed shell templates into a completion script for one program.
 * CompletionScript picks the template by shell, and Substitute fills the placeholders in three
 * passes: @PROG@, then @FUNC@, then @REQUEST@. All four scripts read the same reply format from
 * the hidden request command, so that format and every parser below must stay in step. ShellName
 * gives the lowercase name of each shell.
 */
#include "cli/completion_scripts.h"

namespace orvex::cli {
namespace {

// Every script runs "<program> <request> <words before the cursor> <current
// word>" and reads back lines "value<TAB>description" followed by a last line
// ":<directive>", a sum of 1 (error: offer nothing), 2 (add no space after the
// word) and 4 (never fall back to file names). Without candidates and without
// 4, each script falls back to the shell's own file-name completion.
// @PROG@ is the program, @FUNC@ a shell-safe form of it, @REQUEST@ the
// request command.

constexpr const char* kBashScript = R"script(# bash completion for @PROG@ -*- shell-script -*-

__@FUNC@_complete()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keeps "--flag=value" and "a:b" together as one word.
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local directive=0 last=${out##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last#:}
        if [[ $out == *$'\n'* ]]; then out=${out%$'\n'*}; else out=; fi
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    (( directive & 1 )) && return 0

    local -a values=() descriptions=()
    local line
    while IFS= read -r line; do
        [[ -n $line ]] || continue
        values+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then descriptions+=("${line#*$'\t'}"); else descriptions+=(""); fi
    done <<< "$out"

    if (( ${#values[@]} == 0 )); then
        if (( !(directive & 4) )); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi
    (( directive & 2 )) && compopt -o nospace 2>/dev/null

    local described=0 d
    for d in "${descriptions[@]}"; do [[ -n $d ]] && described=1; done
    # Menu completion (%) and insert-all (*) put entries into the line as they are.
    if (( ${#values[@]} == 1 || !described )) || [[ ${COMP_TYPE:-} == 37 || ${COMP_TYPE:-} == 42 ]]; then
        COMPREPLY=("${values[@]}")
        return 0
    fi
    # Several candidates: show each with its description. Past the names the
    # entries differ, so the shell inserts no more than the common name prefix.
    local width=0 v i
    for v in "${values[@]}"; do (( ${#v} > width )) && width=${#v}; done
    COMPREPLY=()
    for i in "${!values[@]}"; do
        if [[ -n ${descriptions[i]} ]]; then
            COMPREPLY+=("$(printf '%-*s  (%s)' "$width" "${values[i]}" "${descriptions[i]}")")
        else
            COMPREPLY+=("${values[i]}")
        fi
    done
}

complete -F __@FUNC@_complete @PROG@
)script";

// The zsh script unquotes the words with (Q) before passing them on, and returns 1 to mean it
// completed nothing. It escapes ':' in values because _describe splits value from description at
// an unescaped colon. Directive 2 becomes -S '' so that no suffix is added. Loaded from fpath it
// runs the completer at once; otherwise it registers it with compdef.
constexpr const char* kZshScript = R"script(#compdef @PROG@
# zsh completion for @PROG@

_@FUNC@() {
    local -a before
    before=("${(@Q)words[2,CURRENT-1]}")
    local cur=${(Q)words[CURRENT]}

    local out
    out=$(${(Q)words[1]} @REQUEST@ "${before[@]}" "$cur" 2>/dev/null) || return 1

    local -a lines
    lines=("${(@f)out}")
    local directive=0
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1

    local -a candidates
    local line value description
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            description=${line#*$'\t'}
            candidates+=("$value:$description")
        else
            candidates+=("$value")
        fi
    done

    if (( ${#candidates} == 0 )); then
        (( directive & 4 )) && return 1
        _files
        return
    fi
    local -a options
    (( directive & 2 )) && options=(-S '')
    _describe -t @FUNC@-candidates '@PROG@' candidates "${options[@]}"
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    # Loaded from fpath as the function file itself.
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)script";

// The fish script passes the words before the cursor without the program, then prints each
// non-empty reply line unchanged, because fish itself reads "value<TAB>description" as a candidate
// with its description. complete -e first erases the program's earlier completions. -f stops
// fish's own file completion, so file names come only from __fish_complete_path, and only when
// nothing is offered and 4 is unset.
constexpr const char* kFishScript = R"script(# fish completion for @PROG@

function __@FUNC@_candidates
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l out ($program @REQUEST@ $tokens "$current" 2>/dev/null)
    or return

    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    test (math "bitand($directive, 1)") -ne 0; and return

    set -l candidates
    for line in $out
        test -n "$line"; and set -a candidates $line
    end
    if test (count $candidates) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $candidates
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_candidates)'
)script";

// The PowerShell script rebuilds the earlier words from command elements whose extents end before
// the cursor. It filters candidates by the typed prefix itself and shows the value as the tooltip
// when there is no description. It returns an empty string under directive 4, because returning
// nothing lets PowerShell fall back to file names.
constexpr const char* kPowerShellScript = R"script(# powershell completion for @PROG@

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one being completed; the first is the program.
    $elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $before = @()
    if ($elements.Count -gt 1) { $before = $elements[1..($elements.Count - 1)] }

    # Older PowerShell drops empty arguments to native programs.
    $current = $WordToComplete
    $v = $PSVersionTable.PSVersion
    if ($current -eq '' -and ($v.Major -lt 7 -or ($v.Major -eq 7 -and $v.Minor -lt 3))) {
        $current = '""'
    }

    $out = @(& $program @REQUEST@ @before $current 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) { $out = $out[0..($out.Count - 2)] } else { $out = @() }
    }
    if ($directive -band 1) { return }

    $results = @()
    foreach ($line in $out) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $value = $parts[0]
        $tip = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $value }
        if ($value -like "$WordToComplete*") {
            $results += [System.Management.Automation.CompletionResult]::new(
                $value, $value, 'ParameterValue', $tip)
        }
    }
    if ($results.Count -eq 0) {
        # Nothing offered: PowerShell completes file names unless told not to.
        if ($directive -band 4) { return '' }
        return
    }
    $results
}
)script";

// Replaces every occurrence of `from`, resuming the search after the inserted text so a
// replacement that contains `from` is not replaced again. For example, with "x@PROG@" for
// "@PROG@", the text "@PROG@ @PROG@" becomes "x@PROG@ @PROG@", then "x@PROG@ x@PROG@", and the
// next search from 15 finds nothing.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

// Maps each enumerator to the lowercase shell name; the empty string is returned only for a value
// outside the four enumerators.
std::string ShellName(Shell shell) {
  switch (shell) {
    case Shell::kBash:
      return "bash";
    case Shell::kZsh:
      return "zsh";
    case Shell::kFish:
      return "fish";
    case Shell::kPowerShell:
      return "powershell";
  }
  return "";
}

std::string CompletionScript(Shell shell, const std::string& program, bool descriptions) {
  // The bash default means a Shell value matching no case still yields the bash script rather than
  // a null text.
  const char* text = kBashScript;
  switch (shell) {
    case Shell::kBash:
      text = kBashScript;
      break;
    case Shell::kZsh:
      text = kZshScript;
      break;
    case Shell::kFish:
      text = kFishScript;
      break;
    case Shell::kPowerShell:
      text = kPowerShellScript;
      break;
  }
  std::string func = program;
  // Every character other than an ASCII letter or digit becomes '_'; for example, "my-app.v2"
  // gives the bash function __my_app_v2_complete. Distinct programs can share a function name, as
  // "a-b" and "a.b" both give "a_b".
  for (char& c : func) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  std::string script = Substitute(text, "@PROG@", program);
  script = Substitute(script, "@FUNC@", func);
  // With descriptions off, the NoDesc request makes the program reply with bare values, so bash
  // inserts them as they are and fish and zsh show no descriptions.
  return Substitute(script, "@REQUEST@", descriptions ? kCompleteCommand : kCompleteNoDescCommand);
}

}  // namespace orvex::cli

// The PowerShell completion script: descriptions as tool tips, file and folder fallbacks.
#include "cmdtree.h"
#include "script.h"

namespace kivo::cmdtree {

namespace {

// Holds the PowerShell completer as a raw-string template and writes it out for the root command's
// name. At completion time the script gathers the words up to the cursor, runs the program with
// __complete and expects one candidate per line, then a last line such as ":36" whose number is a
// set of bits. Bit 1 ends with no answer, and bits 8 and 16 hand over to the path helper.
// Otherwise the candidates are filtered by the typed text, sorted unless bit 32 is set, and
// returned with the text after the tab as tool tip.
constexpr std::string_view kPowerShell = R"PS(# powershell completion for @PROG@
# Every candidate comes from @PROG@ itself at completion time (@PROG@ __complete ...),
# so commands that extensions add are completed as soon as they exist.

function __@FN@_Quote([string]$Text) {
    # A word with blanks or characters that PowerShell reads itself goes in single quotes.
    if ($Text -eq '' -or $Text -match '[\s''"`$(){}\[\];,&|@#<>]') {
        return "'" + ($Text -replace "'", "''") + "'"
    }
    return $Text
}

function __@FN@_Paths([string]$Lead, [string]$Word, [string[]]$Extensions, [switch]$DirectoriesOnly) {
    $Folder = Split-Path -Path $Word -Parent
    Get-ChildItem -Path "$Word*" -ErrorAction SilentlyContinue | Where-Object {
        $_.PSIsContainer -or (-not $DirectoriesOnly -and ($Extensions.Count -eq 0 -or
            $Extensions -contains $_.Extension.TrimStart('.')))
    } | ForEach-Object {
        $Path = if ($Folder) { Join-Path $Folder $_.Name } else { $_.Name }
        $Kind = if ($_.PSIsContainer) { 'ProviderContainer' } else { 'ProviderItem' }
        [System.Management.Automation.CompletionResult]::new(
            $Lead + (__@FN@_Quote $Path), $Path, $Kind, $Path)
    }
}

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor, as the program will receive them.
    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.StartOffset -ge $CursorPosition) { break }
        if ($Element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $Words += $Element.Value
        } else {
            $Words += $Element.Extent.Text
        }
    }
    $Program = $Words[0]
    $Typed = @()
    if ($Words.Count -gt 1) { $Typed = $Words[1..($Words.Count - 1)] }
    # The word under the cursor is the one to complete, not one of the typed ones.
    if ($WordToComplete -ne '' -and $Typed.Count -gt 0) {
        $Typed = if ($Typed.Count -gt 1) { $Typed[0..($Typed.Count - 2)] } else { @() }
    }
    $Request = @($Typed) + @($WordToComplete)

    # PowerShell before 7.3 drops empty arguments and splits at blanks inside arguments
    # when it calls a native program; quote them for it.
    if ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy') {
        $Request = @($Request | ForEach-Object {
            if ($_ -eq '' -or $_ -match '\s') { '"' + ($_ -replace '"', '\"') + '"' } else { $_ }
        })
    }

    $Out = @(& $Program __complete @Request 2>$null)
    if ($Out.Count -eq 0 -or $Out[-1] -notmatch '^:(\d+)$') { return }
    $Directive = [int]$Matches[1]
    $Candidates = @()
    if ($Out.Count -gt 1) { $Candidates = $Out[0..($Out.Count - 2)] }
    if ($Directive -band 1) { return }

    # After "--flag=" file names are completed behind that prefix.
    $Lead = ''
    $Word = $WordToComplete
    if ($WordToComplete -match '^(-[^=]*=)(.*)$') {
        $Lead = $Matches[1]
        $Word = $Matches[2]
    }
    if ($Directive -band 8) { return __@FN@_Paths $Lead $Word $Candidates }
    if ($Directive -band 16) { return __@FN@_Paths $Lead $Word @() -DirectoriesOnly }

    # PowerShell shows what it is given: candidates that do not begin with the typed text (a
    # flag's fixed list of values, say) are left out here. A candidate may carry the
    # "--flag=" in front or not.
    $Candidates = @($Candidates | ForEach-Object {
        $Value = ($_ -split "`t", 2)[0]
        if ($Lead -and $Value.StartsWith($Lead, [System.StringComparison]::Ordinal)) {
            if ($Value.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { $_ }
        } elseif ($Value.StartsWith($Word, [System.StringComparison]::Ordinal)) {
            $Lead + $_
        }
    })
    if ($Candidates.Count -eq 0) {
        if ($Directive -band 4) {
            # An empty answer would let PowerShell offer file names; one blank result does not.
            return [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ')
        }
        return __@FN@_Paths $Lead $Word @()
    }
    # PowerShell adds no blank after a completion, so the no-space bit needs nothing here.
    if (-not ($Directive -band 32)) { $Candidates = $Candidates | Sort-Object }
    foreach ($Candidate in $Candidates) {
        $Value, $Description = $Candidate -split "`t", 2
        if (-not $Description) { $Description = $Value }
        [System.Management.Automation.CompletionResult]::new(
            (__@FN@_Quote $Value), $Value, 'ParameterValue', $Description)
    }
}
)PS";

}  // namespace

// The name comes from Root(), not from this command, so the demo can call this on its completion
// subcommand and still get a script for the whole program. Inside the script, "--output=j" splits
// into the lead "--output=" and the word "j": a bare candidate "json" passes the test against "j"
// and becomes "--output=json", while one that already carries the lead is compared with the whole
// typed word and kept as it is.
Error Command::GenPowerShellCompletion(io::Writer& out) {
  // A last line of ":36" is 32 + 4: the order is kept, and when nothing fits one blank result is
  // returned instead of file names. Without a last line of that form the script returns nothing,
  // so a program that fails to answer never has its output offered as candidates. The Error of the
  // write goes back to the caller as it is.
  return out.Write(detail::FillScript(kPowerShell, Root().Name()));
}

}  // namespace kivo::cmdtree

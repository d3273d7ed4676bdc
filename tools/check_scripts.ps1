# Parses each embedded script with PowerShell's own parser and refuses any parse error and any token
# that only PowerShell 7 knows: the program starts Windows PowerShell 5.1, where such a script fails
# before its first line runs. Run with file paths (exit code 1 on any problem) or dot-sourced for
# Get-ScriptLanguageProblems.
# Every file named on the command line is a script to check, not only the first.
param([Parameter(ValueFromRemainingArguments = $true)][string[]]$Path)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest

# Token kinds that Windows PowerShell 5.1 does not have: null-coalescing, null-conditional member
# and index access, the ternary operator, and pipeline chains.
$newerTokenKinds = @{
    QuestionQuestion = "'??'"
    QuestionQuestionEquals = "'??='"
    QuestionDot = "'?.'"
    QuestionLBracket = "'?['"
    QuestionMark = "the ternary '? :'"
    AndAnd = "'&&'"
    OrOr = "'||'"
}
# Parameters that only PowerShell 7 cmdlets take (ForEach-Object -Parallel).
$newerParameters = @('Parallel')

function Get-ScriptLanguageProblems([string]$File) {
    $tokens = $null
    $errors = $null
    [void][System.Management.Automation.Language.Parser]::ParseFile($File, [ref]$tokens, [ref]$errors)
    $name = Split-Path -Leaf $File
    foreach ($parseError in $errors) {
        '{0}:{1}: {2}' -f $name, $parseError.Extent.StartLineNumber, $parseError.Message
    }
    foreach ($token in $tokens) {
        $kind = $token.Kind.ToString()
        if ($newerTokenKinds.ContainsKey($kind)) {
            '{0}:{1}: {2} is PowerShell 7 syntax.' -f $name, $token.Extent.StartLineNumber, $newerTokenKinds[$kind]
        } elseif ($token -is [System.Management.Automation.Language.ParameterToken] -and
                  $newerParameters -contains $token.ParameterName) {
            '{0}:{1}: -{2} is a PowerShell 7 parameter.' -f $name, $token.Extent.StartLineNumber, $token.ParameterName
        }
    }
}

if ($MyInvocation.InvocationName -ne '.') {
    if (-not $Path) { throw 'Give the scripts to check.' }
    $problems = @(foreach ($file in $Path) { Get-ScriptLanguageProblems $file })
    foreach ($problem in $problems) { [Console]::Error.WriteLine($problem) }
    if ($problems.Count -gt 0) { exit 1 }
}

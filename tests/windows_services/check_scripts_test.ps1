# The script check refuses each PowerShell 7 construct and each parse error, and lets the
# Windows PowerShell 5.1 look-alikes pass.
param([string]$Check)
$ErrorActionPreference = 'Stop'
. $Check

$cases = @(
    @{ text = '$a = $b ?? 1'; problem = "'??' is PowerShell 7 syntax" }
    @{ text = '$a ??= 1'; problem = "'??=' is PowerShell 7 syntax" }
    @{ text = '${a}?.Length'; problem = "'?.' is PowerShell 7 syntax" }
    @{ text = '${a}?[0]'; problem = "'?[' is PowerShell 7 syntax" }
    @{ text = '$a = $b ? 1 : 2'; problem = "the ternary '? :' is PowerShell 7 syntax" }
    @{ text = 'Get-Item a && Get-Item b'; problem = "'&&' is PowerShell 7 syntax" }
    @{ text = 'Get-Item a || Get-Item b'; problem = "'||' is PowerShell 7 syntax" }
    @{ text = '1..2 | ForEach-Object -Parallel { $_ }'; problem = '-Parallel is a PowerShell 7 parameter' }
    @{ text = "`$table = @{ a = 1"; problem = "Missing closing '}'" }
    @{ text = '1..2 | ? { $_ } | % { $_ }'; problem = $null }
    @{ text = '$a = if ($b) { 1 } else { 2 }; $c = "??"'; problem = $null }
)
$folder = Join-Path ([IO.Path]::GetTempPath()) ([Guid]::NewGuid().ToString())
[void](New-Item -ItemType Directory -Path $folder)
$failures = @()
try {
    foreach ($case in $cases) {
        $file = Join-Path $folder 'case.ps1'
        [IO.File]::WriteAllText($file, $case.text)
        $problems = @(Get-ScriptLanguageProblems $file)
        if ($null -eq $case.problem) {
            if ($problems.Count -ne 0) { $failures += "$($case.text): refused: $problems" }
        } elseif (-not ($problems | Where-Object { $_.Contains($case.problem) })) {
            $failures += "$($case.text): not refused as $($case.problem): $problems"
        }
    }
    # Run as the test command runs it, the check reads every script it is given: a fault in the
    # last of several fails it.
    $good = Join-Path $folder 'good.ps1'
    $bad = Join-Path $folder 'bad.ps1'
    [IO.File]::WriteAllText($good, '$a = 1')
    [IO.File]::WriteAllText($bad, "`$table = @{ a = 1")
    $global:LASTEXITCODE = 0
    & $Check $good $good $bad
    if ($LASTEXITCODE -ne 1) { $failures += "a fault in the last of three scripts passed the check" }
} finally {
    Remove-Item -LiteralPath $folder -Recurse -Force
}
foreach ($failure in $failures) { [Console]::Error.WriteLine($failure) }
if ($failures.Count -gt 0) { exit 1 }

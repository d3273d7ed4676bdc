# restore-frequency: whether Windows' restore-point creation-frequency rule would refuse a new
# restore point now. Read-only: nothing is created to find out, and no policy is read beyond the
# two System Restore values.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 3.0
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$MaxRestorePoints = 4096
$DailyMinutes = 1440
$MaxSequenceNumber = 4294967295
$PolicyKey = 'HKLM:\SOFTWARE\Policies\Microsoft\Windows NT\SystemRestore'
$FrequencyKey = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore'

function Read-RestoreDword([string]$Key, [string]$Name) {
    if (-not (Test-Path -LiteralPath $Key)) { return $null }
    $item = Get-Item -LiteralPath $Key
    if (@($item.GetValueNames()) -notcontains $Name) { return $null }
    if ([string]$item.GetValueKind($Name) -ne 'DWord') { throw "The System Restore value $Name is not a DWORD." }
    # REG_DWORD reads as a signed 32-bit number; its bits are the unsigned value.
    return [uint32]([int64]$item.GetValue($Name, $null, 'DoNotExpandEnvironmentNames') -band 0xFFFFFFFF)
}

# CIM reports creation times in the DMTF form yyyyMMddHHmmss.ffffff followed by the UTC offset in minutes.
function ConvertFrom-DmtfTime([string]$Text) {
    if ($Text -notmatch '^(\d{14})\.(\d{6})([+-])(\d{3})$') { throw 'A restore point has an unreadable creation time.' }
    $local = [DateTime]::ParseExact($Matches[1], 'yyyyMMddHHmmss', [Globalization.CultureInfo]::InvariantCulture)
    $offset = [TimeSpan]::FromMinutes([int]$Matches[4])
    if ($Matches[3] -eq '-') { $offset = $offset.Negate() }
    return [DateTimeOffset]::new($local, $offset).ToUnixTimeSeconds()
}

function Get-CimRestorePoints {
    $rows = @(Get-CimInstance -Namespace 'root/default' -Query 'SELECT SequenceNumber,CreationTime FROM SystemRestore' -OperationTimeoutSec 10 |
        Select-Object -First ($MaxRestorePoints + 1))
    foreach ($row in $rows) {
        if ($null -eq $row.SequenceNumber -or $null -eq $row.CreationTime) { throw 'A restore point has no sequence number or creation time.' }
        [pscustomobject]@{ Sequence = [int64]$row.SequenceNumber; CreatedAt = ConvertFrom-DmtfTime ([string]$row.CreationTime) }
    }
}

# Standard users are denied the CIM listing; the Application log still records each creation.
# Missing events never prove that Windows would accept a new point.
function Get-LoggedRestorePoints([int64]$WindowMinutes) {
    $filter = @{ LogName = 'Application'; ProviderName = 'System Restore'; Id = 8194; StartTime = (Get-Date).AddMinutes(-$WindowMinutes) }
    $events = @()
    try {
        $events = @(Get-WinEvent -FilterHashtable $filter -MaxEvents $MaxRestorePoints)
    } catch [Exception] {
        if ($_.FullyQualifiedErrorId -notlike 'NoMatchingEventsFound*') { throw }
    }
    $sequence = 0
    foreach ($logged in $events) {
        $sequence++
        [pscustomobject]@{ Sequence = [int64]$sequence; CreatedAt = [DateTimeOffset]::new($logged.TimeCreated.ToUniversalTime()).ToUnixTimeSeconds() }
    }
}

function Get-RestoreEligibility {
    $disabled = Read-RestoreDword $PolicyKey 'DisableSR'
    $frequency = Read-RestoreDword $FrequencyKey 'SystemRestorePointCreationFrequency'
    if ($null -eq $frequency) { $frequency = [int64]$DailyMinutes }
    if ($null -ne $disabled -and $disabled -ne 0 -and $disabled -ne 1) { throw 'The System Restore policy value is not supported.' }
    if ($disabled -eq 1) {
        return [ordered]@{ state = 'disabled'; frequencyMinutes = [int64]$frequency; latestCreatedAt = $null; creationTested = $false }
    }
    if ((Get-Service -Name 'winmgmt').Status -ne 'Running') { throw 'The Windows Management Instrumentation service is not running.' }
    $window = [Math]::Max([int64]$DailyMinutes, [int64]$frequency)
    try {
        $points = @(Get-CimRestorePoints)
    } catch [Exception] {
        $points = @(Get-LoggedRestorePoints $window)
    }
    $now = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
    $latest = $null
    $state = 'notBlockedByObservedPolicy'
    $seen = @{}
    if ($points.Count -gt $MaxRestorePoints -or [int64]$frequency -gt $MaxSequenceNumber) { $state = 'unavailable' }
    foreach ($point in $points) {
        if ($point.Sequence -lt 1 -or $point.Sequence -gt $MaxSequenceNumber -or $point.CreatedAt -lt 0 -or
            $point.CreatedAt -gt $now -or $seen.ContainsKey($point.Sequence)) {
            $state = 'unavailable'
        }
        $seen[$point.Sequence] = $true
        if ($null -eq $latest -or $point.CreatedAt -gt $latest) { $latest = $point.CreatedAt }
        if ($state -ne 'unavailable' -and $point.CreatedAt -gt $now - $window * 60) { $state = 'frequencyBlocked' }
    }
    if ($state -eq 'unavailable') { $frequency = $null }
    return [ordered]@{ state = $state; frequencyMinutes = $frequency; latestCreatedAt = $latest; creationTested = $false }
}

[Console]::Out.Write((ConvertTo-Json -InputObject (Get-RestoreEligibility) -Compress))

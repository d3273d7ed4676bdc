# NVIDIA preflight: read-only evidence about one NVIDIA display adapter before its driver
# installation is reviewed, with the preflight collector in front of it. The request is all of
# standard input; one compact JSON answer is printed. Failures are not caught here: the query
# wrapper around this script turns them into one sentence for the program. The answer never
# authorises a change.
$MaxNvidiaRequestCharacters = 4096
$MaxNvidiaDeviceIdCharacters = 199
$MaxPendingRenameEntries = 8192
$DisplayClassGuid = '{4d36e968-e325-11ce-bfc1-08002be10318}'
$DisplayService = 'nvlddmkm'
$SessionManagerKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager'
$ServicingRebootKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending'
$UpdateRebootKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired'
$NvidiaCensusTexts = @{
    Empty = 'PnP census is empty or exceeds its bound.'
    Property = 'PnP census is incomplete.'
    Identity = 'PnP instance identity is invalid or duplicated.'
    Service = 'PnP service identity is invalid.'
}
$NvidiaDriverTexts = @{
    Missing = 'Selected display registry state is unavailable.'
    Identity = 'Selected display registry state is unavailable.'
    Class = 'Selected registry state is outside the Display class.'
    Driver = 'Selected display driver registry state is unavailable.'
    HardwareIds = 'Selected display hardware IDs are unavailable.'
    DriverValues = 'Selected display driver registry state is unavailable.'
}

function Read-NvidiaPreflightRequest([string]$Text) {
    if ($Text.Length -gt $MaxNvidiaRequestCharacters) { throw 'NVIDIA preflight request exceeds its bound.' }
    $failure = 'NVIDIA preflight requires one exact PCI device instance.'
    $request = $null
    try {
        $request = ConvertFrom-Json -InputObject $Text
    } catch [Exception] {
        throw $failure
    }
    if ($null -eq $request -or $request -isnot [pscustomobject]) { throw $failure }
    $names = @($request.PSObject.Properties | ForEach-Object { $_.Name })
    if ($names.Count -ne 2 -or $names -cnotcontains 'schema' -or $names -cnotcontains 'deviceId') { throw $failure }
    $deviceId = $request.deviceId
    if (($request.schema -isnot [int] -and $request.schema -isnot [long]) -or $request.schema -ne 1 -or $deviceId -isnot [string] -or
        $deviceId.Length -gt $MaxNvidiaDeviceIdCharacters -or
        $deviceId -cnotmatch '^PCI\\VEN_10DE&DEV_[0-9A-F]{4}[A-Z0-9&_]*\\[A-Za-z0-9&_]+$') {
        throw $failure
    }
    return $deviceId
}

function Get-DisplayCensus($Census, [string]$DeviceId) {
    $selected = $null
    $related = New-Object 'System.Collections.Generic.List[object]'
    foreach ($row in $Census) {
        $isTarget = [string]::Equals($row.Id, $DeviceId, [StringComparison]::OrdinalIgnoreCase)
        if (-not $isTarget -and $row.Class -ne 'Display' -and $row.Service -ne $DisplayService) { continue }
        $shown = ConvertTo-CensusRow $row 'PnP presence/problem state is unavailable.'
        if ($isTarget) { $selected = $shown }
        $related.Add($shown)
    }
    if ($null -eq $selected -or $related.Count -gt $MaxRelatedRows) {
        throw 'The exact NVIDIA target or bounded display census is unavailable.'
    }
    $related.Sort([Comparison[object]]{ param($left, $right) [string]::CompareOrdinal($left.deviceId, $right.deviceId) })
    return [ordered]@{
        selected = $selected
        related = $related.ToArray()
        totalDeviceCount = $Census.Count
        includesNonPresent = $true
    }
}

# Only whether a restart is pending is reported; no pending path is returned or used.
function Get-RestartMarkers {
    if (-not (Test-Path -LiteralPath $SessionManagerKey)) { throw 'Session manager state is unavailable.' }
    $sessionManager = Get-Item -LiteralPath $SessionManagerKey
    $names = @($sessionManager.GetValueNames())
    $fileRename = $false
    foreach ($name in @('PendingFileRenameOperations', 'PendingFileRenameOperations2')) {
        if ($names -notcontains $name) { continue }
        if ([string]$sessionManager.GetValueKind($name) -ne 'MultiString') { throw 'Pending rename state has an unsupported type.' }
        $entries = @($sessionManager.GetValue($name, $null, 'DoNotExpandEnvironmentNames'))
        if ($entries.Count -gt $MaxPendingRenameEntries) { throw 'Pending rename observation is incomplete.' }
        if (@($entries | Where-Object { -not [string]::IsNullOrEmpty($_) }).Count -gt 0) { $fileRename = $true }
    }
    return [ordered]@{
        componentServicing = [bool](Test-Path -LiteralPath $ServicingRebootKey)
        windowsUpdate = [bool](Test-Path -LiteralPath $UpdateRebootKey)
        fileRename = $fileRename
    }
}

$deviceId = Read-NvidiaPreflightRequest ([Console]::In.ReadToEnd())
Assert-NativeGetterContext 'Native getter requires Windows x64 with the existing WMI service running.'
$census = Get-PnpCensus $NvidiaCensusTexts
$displayCensus = Get-DisplayCensus $census $deviceId
$driver = Get-CurrentDriver $deviceId $DisplayClassGuid $NvidiaDriverTexts
$observed = (ConvertTo-CensusText $census) + (ConvertTo-Json -InputObject $driver -Depth 6 -Compress)
$markers = $null
try {
    $markers = Get-RestartMarkers
} catch [Exception] {
    $markers = $null
}
$restore = Get-RestoreEligibilityOrUnavailable
$again = (ConvertTo-CensusText (Get-PnpCensus $NvidiaCensusTexts)) +
    (ConvertTo-Json -InputObject (Get-CurrentDriver $deviceId $DisplayClassGuid $NvidiaDriverTexts) -Depth 6 -Compress)
if ($again -cne $observed) { throw 'Display census or current driver changed during observation.' }

$answer = [ordered]@{
    schema = 1
    mutationAuthorized = $false
    checkedAt = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
    census = $displayCensus
    driver = $driver
    restartMarkers = $markers
    restore = $restore
}
[Console]::Out.Write((ConvertTo-Json -InputObject $answer -Depth 8 -Compress))

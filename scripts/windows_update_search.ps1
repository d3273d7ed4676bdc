$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$session = New-Object -ComObject Microsoft.Update.Session
$session.ClientApplicationID = 'Harnel Development'
$searcher = $session.CreateUpdateSearcher()
$searcher.Online = $true

$result = $searcher.Search("IsInstalled=0 and IsHidden=0 and Type='Driver'")
if ($result.ResultCode -ne 2) {
    throw ('Windows Update did not complete its search. Result code: ' + $result.ResultCode)
}
if ($result.Updates.Count -gt 4096) {
    throw 'Windows Update returned too many driver offers.'
}

$superseded = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::OrdinalIgnoreCase)
foreach ($update in $result.Updates) {
    $ids = @($update.SupersededUpdateIDs)
    if ($ids.Count -gt 16384) { throw 'Update supersedence metadata exceeds its limit.' }
    foreach ($id in $ids) {
        [void]$superseded.Add([string]$id)
        if ($superseded.Count -gt 65536) { throw 'Update supersedence metadata exceeds its limit.' }
    }
}

$seen = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::Ordinal)
$offers = New-Object System.Collections.Generic.List[object]
foreach ($update in $result.Updates) {
    $updateId = [string]$update.Identity.UpdateID
    if ($superseded.Contains($updateId)) { continue }
    if ([int]$update.Type -ne 2 -or $update.IsInstalled -or $update.IsHidden) {
        throw 'Windows returned an unexpected driver offer.'
    }
    $id = 'wu:' + $updateId + ':' + $update.Identity.RevisionNumber
    if (-not $seen.Add($id)) { throw 'Windows returned duplicate driver update identities.' }
    $offers.Add([ordered]@{
        id = $id
        title = [string]$update.Title
        provider = [string]$update.DriverProvider
        version = $null
        sizeBytes = [uint64]$update.MaxDownloadSize
        deviceIds = @()
        hardwareId = [string]$update.DriverHardwareID
        driverClass = [string]$update.DriverClass
        source = 'windows-update'
        canDownload = ($update.BundledUpdates.Count -eq 0 -and $update.InstallationBehavior.CanRequestUserInput -eq $false)
        note = 'Available from your configured Windows Update service. Installation support is being validated.'
    })
}

[Console]::Out.Write((ConvertTo-Json -InputObject $offers.ToArray() -Depth 5 -Compress))

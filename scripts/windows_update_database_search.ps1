$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$mode = [Console]::In.ReadLine()
if ($null -eq $mode) { $mode = '' }
$mode = $mode.Trim()

$session = New-Object -ComObject Microsoft.Update.Session
$session.ClientApplicationID = 'Harnel Development'
$searcher = $session.CreateUpdateSearcher()
$searcher.Online = $true

function Get-PolicyEntries {
    $entries = New-Object System.Collections.Generic.List[object]
    foreach ($tree in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate', 'HKLM:\SOFTWARE\Microsoft\PolicyManager\current\device\Update')) {
        if (-not (Test-Path -LiteralPath $tree)) { continue }
        $keys = @(Get-Item -LiteralPath $tree) + @(Get-ChildItem -LiteralPath $tree -Recurse)
        if ($keys.Count -gt 64) { throw 'The update policy tree exceeds its limit.' }
        foreach ($key in ($keys | Sort-Object -Property Name)) {
            foreach ($name in ($key.GetValueNames() | Sort-Object)) {
                $entries.Add([ordered]@{
                    key = $key.Name
                    name = $name
                    kind = $key.GetValueKind($name).ToString()
                    value = $key.GetValue($name, $null, 'DoNotExpandEnvironmentNames')
                })
            }
        }
    }
    return ,$entries.ToArray()
}

$service = ''
$localDatabase = $false
if ($mode -ne '') {
    try {
        $manager = New-Object -ComObject Microsoft.Update.ServiceManager
        $defaults = @($manager.Services | Where-Object { $_.IsDefaultAUService })
        if ($defaults.Count -eq 1 -and -not $defaults[0].IsManaged) {
            $serviceId = ([string]$defaults[0].ServiceID).ToLowerInvariant()
            if ($serviceId -eq '9482f4b4-e343-43b6-b170-9a65bc822c77' -or $serviceId -eq '7971f918-a847-4430-9279-4a52d1efe18d') {
                $json = ConvertTo-Json -InputObject (Get-PolicyEntries) -Depth 6 -Compress
                $sha = [Security.Cryptography.SHA256]::Create()
                try {
                    $digest = $sha.ComputeHash([Text.Encoding]::UTF8.GetBytes($json))
                } finally {
                    $sha.Dispose()
                }
                $service = $serviceId + '/' + (($digest | ForEach-Object { $_.ToString('X2') }) -join '')
            }
        }
    } catch {
        $service = ''
    }
    if ($service -ne '' -and $service -eq $mode) {
        $localDatabase = $true
        $searcher.Online = $false
    }
}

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

$answer = [ordered]@{
    updates = $offers.ToArray()
    localDatabase = $localDatabase
    service = $service
}
[Console]::Out.Write((ConvertTo-Json -InputObject $answer -Depth 5 -Compress))

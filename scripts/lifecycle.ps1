# lifecycle: every Windows Update driver change of this program, and the protected store that
# records it. One request line of JSON arrives in $DriverRequestJson; one compact JSON response is
# printed. The manual restore-point worker loads this script with $DriverStoreLibraryOnly set and
# uses only its store functions.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 3.0
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$MaxRequestCharacters = 16384
$MaxRequestUpdates = 20
$MaxMessageCharacters = 1200
$MaxRecordBytes = 4194304
$MaxStoreFolders = 1024
$MaxListedOperations = 50
$SystemSid = 'S-1-5-18'
$AdministratorsSid = 'S-1-5-32-544'
$UsersSid = 'S-1-5-32-545'
$FullControl = 0x1F01FF
$ReadAndExecuteAndSynchronize = 0x1200A9
# Delete subfolders and files, change permissions, take ownership.
$ReplacementRights = 0x40 -bor 0x40000 -bor 0x80000
$InheritOnly = 2
$ManualRestorePointsFolder = 'manual-restore-points'
$UuidPattern = '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'
$UpdateIdentityPattern = '^wu:([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}):(0|[1-9][0-9]{0,9})$'
$RequestKeys = @('operationId', 'action', 'updateIds', 'acceptEula', 'expectedBindingHash')
$Actions = @('prepare', 'download', 'install', 'recoveryList', 'readResult')

function Get-Bounded([string]$Text) {
    if ($Text.Length -gt $MaxMessageCharacters) { return $Text.Substring(0, $MaxMessageCharacters) }
    return $Text
}

# Every path the store touches is a local absolute path whose every existing part is a real folder.
function Assert-PlainPath([string]$Path) {
    if ($Path -notmatch '^[A-Za-z]:\\' -or $Path.StartsWith('\\')) { throw 'A local absolute storage path is required.' }
    $current = $Path.TrimEnd('\')
    while ($current.Length -gt 2) {
        $item = Get-Item -LiteralPath $current -Force -ErrorAction SilentlyContinue
        if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) {
            throw 'Linked storage paths are not accepted.'
        }
        $current = $current.Substring(0, [Math]::Max(2, $current.LastIndexOf('\')))
    }
}

function Get-NativePath([string]$Path) {
    return (Get-Item -LiteralPath $Path -Force).FullName
}

# Read from the machine's own configuration: the cleared environment names no folders.
function Get-CommonApplicationData {
    $key = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
    if (-not (Test-Path -LiteralPath $key)) { throw 'Windows did not provide its machine application-data configuration.' }
    $item = Get-Item -LiteralPath $key
    if (@($item.GetValueNames()) -notcontains 'Common AppData') { throw 'Windows did not provide its machine application-data configuration.' }
    if ([string]$item.GetValueKind('Common AppData') -ne 'String') {
        throw 'Windows application-data configuration must contain a non-expandable machine path.'
    }
    $path = [string]$item.GetValue('Common AppData', $null, 'DoNotExpandEnvironmentNames')
    if ($path -notmatch '^[A-Za-z]:\\' -or $path.Contains('%')) {
        throw 'Windows did not provide a local absolute shared application-data directory.'
    }
    return $path
}

function Get-AllowRules($Acl) {
    foreach ($rule in $Acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier])) {
        if ([string]$rule.AccessControlType -eq 'Allow') { $rule }
    }
}

function Assert-CommonFolder([string]$Path) {
    Assert-PlainPath $Path
    $acl = Get-Acl -LiteralPath $Path
    $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    if ($owner -ne $SystemSid -and $owner -ne $AdministratorsSid) { throw 'The shared application-data directory has an untrusted owner.' }
    foreach ($rule in (Get-AllowRules $acl)) {
        $identity = $rule.IdentityReference.Value
        if ($identity -eq $SystemSid -or $identity -eq $AdministratorsSid) { continue }
        if (([int]$rule.PropagationFlags -band $InheritOnly) -ne 0) { continue }
        if (([int64]$rule.FileSystemRights -band $ReplacementRights) -ne 0) {
            throw 'The shared application-data directory permits untrusted replacement of protected storage.'
        }
    }
}

function Assert-ProtectedFolder([string]$Path) {
    Assert-PlainPath $Path
    if (-not (Test-Path -LiteralPath $Path -PathType Container)) { throw 'The protected driver store is unavailable.' }
    $acl = Get-Acl -LiteralPath $Path
    $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    if (($owner -ne $SystemSid -and $owner -ne $AdministratorsSid) -or -not $acl.AreAccessRulesProtected) {
        throw 'The driver store has an untrusted owner or inherited permissions.'
    }
    $full = @{}
    foreach ($rule in (Get-AllowRules $acl)) {
        $identity = $rule.IdentityReference.Value
        $rights = [int64]$rule.FileSystemRights
        if ($identity -eq $SystemSid -or $identity -eq $AdministratorsSid) {
            if (($rights -band $FullControl) -eq $FullControl) { $full[$identity] = $true }
            continue
        }
        if ($identity -ne $UsersSid -or ($rights -band (-bnot [int64]$ReadAndExecuteAndSynchronize)) -ne 0) {
            throw 'The driver store grants write access outside Administrators and SYSTEM.'
        }
    }
    if (-not $full.ContainsKey($SystemSid) -or -not $full.ContainsKey($AdministratorsSid)) {
        throw 'The driver store is missing its required administrator permissions.'
    }
}

function New-StoreRule([string]$Sid, [int]$Rights) {
    $identity = New-Object System.Security.Principal.SecurityIdentifier($Sid)
    $inherit = [System.Security.AccessControl.InheritanceFlags]'ContainerInherit, ObjectInherit'
    return New-Object System.Security.AccessControl.FileSystemAccessRule($identity, [System.Security.AccessControl.FileSystemRights]$Rights, $inherit, [System.Security.AccessControl.PropagationFlags]'None', [System.Security.AccessControl.AccessControlType]'Allow')
}

# The folder and its final access list come into being together, so no other account ever sees it
# with looser rights.
function New-ProtectedFolder([string]$Path, [bool]$Exclusive) {
    Assert-PlainPath $Path
    if (Test-Path -LiteralPath $Path) {
        if ($Exclusive) { throw 'This operation identity already exists. Inspect recovery history before retrying.' }
    } else {
        $security = New-Object System.Security.AccessControl.DirectorySecurity
        $security.SetAccessRuleProtection($true, $false)
        $security.SetOwner((New-Object System.Security.Principal.SecurityIdentifier($AdministratorsSid)))
        $security.AddAccessRule((New-StoreRule $SystemSid $FullControl))
        $security.AddAccessRule((New-StoreRule $AdministratorsSid $FullControl))
        $security.AddAccessRule((New-StoreRule $UsersSid 0x1200A9))
        $parent = Get-NativePath $Path.Substring(0, $Path.LastIndexOf('\'))
        $folder = New-Object System.IO.DirectoryInfo([IO.Path]::Combine($parent, $Path.Substring($Path.LastIndexOf('\') + 1)))
        $folder.Create($security)
    }
    Assert-ProtectedFolder $Path
}

function Get-ProtectedStore([bool]$Create) {
    $common = (Get-CommonApplicationData).TrimEnd('\')
    Assert-CommonFolder $common
    $store = $common
    foreach ($name in @('Velmora', 'Harnel')) {
        $store = $store + '\' + $name
        if ($Create) {
            New-ProtectedFolder $store $false
        } elseif (Test-Path -LiteralPath $store) {
            Assert-ProtectedFolder $store
        } else {
            return $null
        }
    }
    return $store
}

function Read-RecordText([string]$Path, [string]$TooLarge) {
    $native = Get-NativePath $Path
    if ((New-Object System.IO.FileInfo($native)).Length -gt $MaxRecordBytes) { throw $TooLarge }
    $strict = New-Object System.Text.UTF8Encoding($false, $true)
    return $strict.GetString([IO.File]::ReadAllBytes($native))
}

# A record is written beside its final name, flushed, and then put in place whole.
function Write-OperationRecord([string]$Name, $Record) {
    if ($Name -ne 'journal.json' -and $Name -ne 'result.json') { throw 'Unknown operation record.' }
    Assert-ProtectedFolder $script:OperationFolder
    $bytes = (New-Object System.Text.UTF8Encoding($false)).GetBytes((ConvertTo-Json -InputObject $Record -Depth 12 -Compress))
    if ($bytes.Length -gt $MaxRecordBytes) { throw 'The operation record exceeds its size limit.' }
    $folder = Get-NativePath $script:OperationFolder
    $temporary = [IO.Path]::Combine($folder, [Guid]::NewGuid().ToString() + '.tmp')
    $target = [IO.Path]::Combine($folder, $Name)
    $stream = New-Object System.IO.FileStream($temporary, [IO.FileMode]::CreateNew, [IO.FileAccess]::Write, [IO.FileShare]::None)
    try {
        $stream.Write($bytes, 0, $bytes.Length)
        $stream.Flush($true)
    } finally {
        $stream.Dispose()
    }
    if ([IO.File]::Exists($target)) {
        [IO.File]::Replace($temporary, $target, [NullString]::Value)
    } else {
        [IO.File]::Move($temporary, $target)
    }
}

function Update-Journal([string]$Status, [string]$Message) {
    $script:Journal.status = $Status
    $script:Journal.message = $Message
    $script:Journal.updates = @($script:Response.updates)
    $script:Journal.rebootRequired = [bool]$script:Response.rebootRequired
    Write-OperationRecord 'journal.json' $script:Journal
}

# One reading of the devices and their signed drivers, keyed by device ID.
function Get-DeviceReadings {
    $entities = @{}
    foreach ($entity in @(Get-CimInstance -ClassName Win32_PnPEntity)) { $entities[[string]$entity.PNPDeviceID] = $entity }
    $drivers = @{}
    foreach ($row in @(Get-CimInstance -ClassName Win32_PnPSignedDriver)) {
        if ($null -ne $row.DeviceID) { $drivers[[string]$row.DeviceID] = $row }
    }
    return [pscustomobject]@{ Entities = $entities; Drivers = $drivers }
}

function Get-DriverStates($DeviceIds, $Readings) {
    foreach ($deviceId in @($DeviceIds)) {
        $entity = $Readings.Entities[[string]$deviceId]
        $driver = $Readings.Drivers[[string]$deviceId]
        $problem = [uint32]45
        if ($null -ne $entity -and $entity.Present -eq $true) {
            $problem = if ($null -eq $entity.ConfigManagerErrorCode) { [uint32]4294967295 } else { [uint32]$entity.ConfigManagerErrorCode }
        }
        [ordered]@{
            deviceId = [string]$deviceId
            inf = if ($null -ne $driver -and $null -ne $driver.InfName) { [string]$driver.InfName } else { $null }
            version = if ($null -ne $driver -and $null -ne $driver.DriverVersion) { [string]$driver.DriverVersion } else { $null }
            provider = if ($null -ne $driver -and $null -ne $driver.DriverProviderName) { [string]$driver.DriverProviderName } else { $null }
            problemCode = $problem
        }
    }
}

function Get-ObservedStatus($Before, $After, [bool]$RestartNeeded) {
    if ($RestartNeeded) { return 'pendingRestart' }
    $before = @($Before)
    $after = @($After)
    if ($before.Count -eq 0 -or $before.Count -ne $after.Count) { return 'verificationRequired' }
    foreach ($state in $after) {
        $matching = @($before | Where-Object { $_.deviceId -eq $state.deviceId })
        if ($matching.Count -ne 1 -or $state.problemCode -ne 0 -or $null -eq $state.inf -or $null -eq $state.version) {
            return 'verificationRequired'
        }
        if ($state.inf -ieq $matching[0].inf -and $state.version -ceq $matching[0].version) { return 'verificationRequired' }
    }
    return 'installed'
}

function Test-RestartPending {
    $info = New-Object -ComObject Microsoft.Update.SystemInfo
    return [bool]$info.RebootRequired
}

function Test-BackupRecords([string]$OperationFolder, $Backups) {
    $records = @($Backups)
    if ($records.Count -gt 4096) { return $false }
    $total = [int64]0
    foreach ($record in $records) {
        $relative = [string]$record.relativePath
        if ([string]$record.sha256 -cnotmatch '^[0-9a-f]{64}$') { return $false }
        if ($relative -notmatch '^backup[\\/][A-Za-z0-9_.-]+[\\/]' -or $relative.Contains(':') -or
            @($relative -split '[\\/]') -contains '..') { return $false }
        $path = $OperationFolder + '\' + ($relative -replace '/', '\')
        if (-not $path.StartsWith($OperationFolder + '\', [StringComparison]::OrdinalIgnoreCase)) { return $false }
        Assert-PlainPath $path
        if (-not (Test-Path -LiteralPath $path -PathType Leaf)) { return $false }
        $total += [int64]$record.sizeBytes
        if ($total -gt 10737418240) { return $false }
        $native = Get-NativePath $path
        if ((New-Object System.IO.FileInfo($native)).Length -ne [int64]$record.sizeBytes) { return $false }
        $stream = [IO.File]::OpenRead($native)
        try {
            $sha = [Security.Cryptography.SHA256]::Create()
            $digest = -join ($sha.ComputeHash($stream) | ForEach-Object { $_.ToString('x2') })
        } finally {
            $stream.Dispose()
        }
        if ($digest -cne [string]$record.sha256) { return $false }
    }
    return $true
}

function Get-RecoveryListing {
    $store = Get-ProtectedStore $false
    if ($null -eq $store) { return @() }
    $folders = @(Get-ChildItem -LiteralPath $store -Directory -Force | Where-Object { $_.Name -ne $ManualRestorePointsFolder })
    if ($folders.Count -gt $MaxStoreFolders) { throw 'The recovery store exceeds its supported history limit.' }
    if ($folders.Count -eq 0) { return @() }
    $readings = Get-DeviceReadings
    $restartPending = [bool]$script:Response.rebootRequired
    $entries = New-Object System.Collections.Generic.List[object]
    foreach ($folder in @($folders | Sort-Object LastWriteTimeUtc -Descending | Select-Object -First $MaxListedOperations)) {
        if ($folder.Name -cnotmatch $UuidPattern) { throw 'The recovery store contains an unexpected directory identity.' }
        $path = $store + '\' + $folder.Name
        Assert-ProtectedFolder $path
        if (-not (Test-Path -LiteralPath ($path + '\journal.json') -PathType Leaf)) { continue }
        $journal = Read-RecordText ($path + '\journal.json') 'A recovery record exceeds its size limit.' | ConvertFrom-Json
        if ([string]$journal.operationId -cne $folder.Name -or $journal.schema -ne 1) {
            throw 'A recovery record has an invalid identity or version.'
        }
        $status = [string]$journal.status
        $message = [string]$journal.message
        $backups = @($journal.backups)
        $verified = $backups.Count -gt 0 -and (Test-BackupRecords $path $backups)
        if ($status -eq 'installing' -or $status -eq 'uncertain') {
            $message = 'An installation result was not recorded. Windows may have completed it. Rescan devices and Windows Update before taking further action.'
        } elseif ($backups.Count -gt 0 -and -not $verified) {
            $message = 'A recorded backup is missing or changed. This recovery record cannot be used for restoration.'
        }
        $laterChange = $false
        foreach ($update in @($journal.updates)) {
            if (@('installed', 'pendingRestart', 'verificationRequired') -notcontains [string]$update.status) { continue }
            $before = @($update.beforeState)
            if ($before.Count -eq 0) {
                $message += ' This record has no original driver snapshot for comparison.'
                continue
            }
            $current = @(Get-DriverStates $update.deviceIds $readings)
            switch (Get-ObservedStatus $before $current $restartPending) {
                'pendingRestart' { $message += ' Windows currently reports a pending restart; driver adoption is not yet confirmed.' }
                'verificationRequired' {
                    $status = 'verificationRequired'
                    $message += ' Current observation: a device is disconnected, reports a problem, or still uses its original INF/version. Inspect the device before retrying.'
                }
                default { $message += ' Current observation: the device is healthy and its INF/version differs from the original snapshot. This observation does not prove which application made the change or that an unknown target version was adopted.' }
            }
            $after = @($update.afterState)
            if ($after.Count -gt 0) {
                foreach ($state in $current) {
                    $recorded = @($after | Where-Object { $_.deviceId -eq $state.deviceId })
                    if ($recorded.Count -ne 1 -or $state.inf -ine $recorded[0].inf -or $state.version -cne $recorded[0].version -or
                        $state.provider -cne $recorded[0].provider) { $laterChange = $true }
                }
            }
        }
        if ($laterChange) {
            $message += ' Current identity differs from the identity observed immediately after installation. The app has not attributed or overwritten this later change.'
        }
        $entries.Add([ordered]@{
            operationId = $folder.Name
            createdAt = [uint64]$journal.createdAt
            status = $status
            message = $message
            updateCount = @($journal.updates).Count
            restorePointId = $journal.restorePointId
            backupFileCount = $backups.Count
            backupsVerified = $verified
            canRestore = $false
            rebootRequired = [bool]$journal.rebootRequired
            deviceNames = @($journal.deviceNames)
        })
    }
    return $entries.ToArray()
}

function Read-StoredResult([string]$OperationId) {
    $store = Get-ProtectedStore $false
    if ($null -eq $store) { throw 'The protected operation store does not exist.' }
    $folder = $store + '\' + $OperationId
    Assert-ProtectedFolder $folder
    if (-not (Test-Path -LiteralPath ($folder + '\result.json') -PathType Leaf)) {
        throw 'The protected operation has no final result. Check recovery history before retrying.'
    }
    $result = Read-RecordText ($folder + '\result.json') 'The protected operation result exceeds its size limit.' | ConvertFrom-Json
    if ([string]$result.operationId -cne $OperationId -or @('download', 'install') -cnotcontains [string]$result.action) {
        throw 'The protected result does not match the requested operation.'
    }
    return $result
}

$MaxOffers = 4096
$MaxOfferBytes = 3221225472
$MaxOperationBytes = 10737418240
$ReserveBytes = 5368709120
$MaxTargetDevices = 200
$MaxDeviceIds = 64
$MaxDevices = 20000
$MaxLicenseCharacters = 65536
$MaxIdentityCharacters = 2048
$AcceptedProblemCodes = @(0, 10, 28, 43)

function Assert-Administrator {
    $groups = @(whoami.exe /groups /fo csv | ConvertFrom-Csv)
    $administrators = @($groups | Where-Object { $_.SID -eq $AdministratorsSid -and [string]$_.Attributes -like '*Enabled group*' })
    if ($administrators.Count -ne 1) { throw 'Windows administrator approval is required for this operation.' }
}

function Get-SystemDriveFreeBytes {
    $disk = @(Get-CimInstance -ClassName Win32_LogicalDisk -Filter "DeviceID='C:'")
    if ($disk.Count -ne 1) { throw 'There is not enough free space for this operation and its safety reserve.' }
    return [int64]$disk[0].FreeSpace
}

function Assert-FreeSpace([int64]$Needed) {
    if ((Get-SystemDriveFreeBytes) -lt $Needed) { throw 'There is not enough free space for this operation and its safety reserve.' }
}

function Test-PrintableIdentity([string]$Text) {
    return $Text.Length -ge 1 -and $Text.Length -le $MaxIdentityCharacters -and $Text -cmatch '^[\x20-\x7E]+$'
}

function Get-PresentDevices {
    $devices = @(Get-CimInstance -ClassName Win32_PnPEntity | Where-Object { $_.Present -eq $true } | Select-Object -First ($MaxDevices + 1))
    if ($devices.Count -gt $MaxDevices) { throw 'The driver device inventory exceeds its supported limit.' }
    return $devices
}

function Find-OfferDevices($Update, $Devices) {
    $hardwareId = [string]$Update.DriverHardwareID
    if (-not (Test-PrintableIdentity $hardwareId) -or $hardwareId.Contains('*') -or $hardwareId.Contains('?')) {
        throw 'The driver does not provide a precise hardware identity.'
    }
    $matched = New-Object System.Collections.Generic.List[object]
    $compatibleOnly = $false
    foreach ($device in $Devices) {
        $hardware = @($device.HardwareID | Where-Object { $null -ne $_ })
        $compatible = @($device.CompatibleID | Where-Object { $null -ne $_ })
        if ($hardware.Count -gt $MaxDeviceIds -or $compatible.Count -gt $MaxDeviceIds) {
            throw 'Device matching identities exceed their supported limit.'
        }
        $byHardware = @($hardware | Where-Object { [string]$_ -ieq $hardwareId }).Count -gt 0
        $byCompatible = @($compatible | Where-Object { [string]$_ -ieq $hardwareId }).Count -gt 0
        if (-not $byHardware -and -not $byCompatible) { continue }
        if (-not $byHardware) { $compatibleOnly = $true }
        $matched.Add([pscustomobject]@{ Device = $device; CompatibleOnly = -not $byHardware })
    }
    if ($matched.Count -eq 0) { throw 'The selected driver no longer matches a currently connected device.' }
    if ($matched.Count -gt $MaxTargetDevices) { throw 'The driver device-binding plan exceeds its supported limit.' }
    if ($compatibleOnly -and $matched.Count -ne 1) {
        throw 'This compatible driver identity matches multiple devices. Shared compatible-ID installation requires a separate reviewed strategy.'
    }
    $seen = @{}
    foreach ($match in $matched) {
        $device = $match.Device
        $id = [string]$device.PNPDeviceID
        if (-not (Test-PrintableIdentity $id) -or $seen.ContainsKey($id.ToLowerInvariant())) {
            throw 'Windows returned an invalid or duplicate device identity.'
        }
        $seen[$id.ToLowerInvariant()] = $true
        $offerClass = [string]$Update.DriverClass
        if ($match.CompatibleOnly -and ([string]::IsNullOrEmpty($offerClass) -or $offerClass -ieq 'Other' -or $offerClass -ine [string]$device.PNPClass)) {
            throw 'A compatible-ID driver must have the same known device class as its single target.'
        }
        if ($offerClass -ieq 'Firmware' -or [string]$device.PNPClass -ieq 'Firmware') {
            throw 'Firmware updates require a separate recovery strategy and are excluded from this installer.'
        }
        if ($AcceptedProblemCodes -notcontains [int64]$device.ConfigManagerErrorCode) {
            throw 'A matching device is disabled or reports an unknown hardware state or problem. Resolve that problem before updating it.'
        }
    }
    return @($matched | ForEach-Object { [string]$_.Device.PNPDeviceID })
}

# The offers are searched again inside the operation rather than trusted from an earlier scan.
function Invoke-Recheck($Session, $UpdateIds) {
    $searcher = $Session.CreateUpdateSearcher()
    $searcher.Online = $true
    $result = $searcher.Search("IsInstalled=0 and IsHidden=0 and Type='Driver'")
    if ($result.ResultCode -ne 2) { throw 'Windows Update could not complete the applicability check.' }
    if ($result.Updates.Count -gt $MaxOffers) { throw 'Windows Update returned too many driver offers.' }
    $superseded = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::OrdinalIgnoreCase)
    foreach ($update in $result.Updates) {
        foreach ($id in @($update.SupersededUpdateIDs)) { [void]$superseded.Add([string]$id) }
    }
    $offers = @{}
    foreach ($update in $result.Updates) {
        $updateId = [string]$update.Identity.UpdateID
        if ($superseded.Contains($updateId)) { continue }
        if ([int]$update.Type -ne 2 -or $update.IsInstalled -or $update.IsHidden) { throw 'Windows returned an unexpected driver offer.' }
        $key = ('wu:' + $updateId + ':' + $update.Identity.RevisionNumber).ToLowerInvariant()
        if ($offers.ContainsKey($key)) { throw 'Windows returned duplicate driver update identities.' }
        $offers[$key] = $update
    }
    $devices = @(Get-PresentDevices)
    $readings = Get-DeviceReadings
    $plan = New-Object System.Collections.Generic.List[object]
    $objects = New-Object System.Collections.Generic.List[object]
    $names = New-Object System.Collections.Generic.List[string]
    $total = [int64]0
    foreach ($id in $UpdateIds) {
        $update = $offers[([string]$id).ToLowerInvariant()]
        if ($null -eq $update) { throw 'A selected update is no longer offered by Windows Update. Run a new search.' }
        if ($update.BundledUpdates.Count -ne 0) { throw 'Only individual Windows driver updates are supported by this installation strategy.' }
        if ($update.InstallationBehavior.CanRequestUserInput) {
            throw 'This update requires a separate interactive installer and cannot run in the protected driver workflow.'
        }
        $deviceIds = @(Find-OfferDevices $update $devices)
        $states = @(Get-DriverStates $deviceIds $readings)
        $backups = New-Object System.Collections.Generic.List[string]
        foreach ($state in $states) {
            if ($null -eq $state.inf) {
                if ($state.problemCode -ne 28) { throw 'Windows did not report the current driver package. A recoverable installation cannot be prepared.' }
                continue
            }
            if ($state.inf -notmatch '^[A-Za-z0-9_.-]+\.inf$') { throw 'Windows returned an invalid installed driver filename.' }
            if ($state.inf -match '^oem[0-9]+\.inf$' -and -not $backups.Contains($state.inf.ToLowerInvariant())) {
                $backups.Add($state.inf.ToLowerInvariant())
            }
        }
        foreach ($deviceId in $deviceIds) {
            $entity = $readings.Entities[$deviceId]
            $name = if ($null -ne $entity -and -not [string]::IsNullOrEmpty([string]$entity.Name)) { [string]$entity.Name } else { 'Unknown device' }
            if (-not $names.Contains($name)) { $names.Add($name) }
        }
        $size = [int64]$update.MaxDownloadSize
        if ($size -gt $MaxOfferBytes) { throw 'A selected update exceeds the supported 3 GiB package limit.' }
        $total += $size
        if ($total -gt $MaxOperationBytes) { throw 'The selected updates exceed the 10 GiB operation limit.' }
        $license = $null
        if (-not $update.EulaAccepted) {
            $license = [string]$update.EulaText
            if ($license.Length -lt 1 -or $license.Length -gt $MaxLicenseCharacters) {
                throw 'The update license could not be shown completely. No license has been accepted.'
            }
        }
        $plan.Add([ordered]@{
            id = [string]$id; title = [string]$update.Title; provider = [string]$update.DriverProvider
            hardwareId = [string]$update.DriverHardwareID; deviceIds = $deviceIds; sizeBytes = $size
            downloaded = [bool]$update.IsDownloaded; eulaAccepted = [bool]$update.EulaAccepted; eulaText = $license
            backupInfs = $backups.ToArray(); status = 'available'; resultCode = $null; hResult = $null
            rebootRequired = $false; beforeState = $states; afterState = @()
        })
        $objects.Add($update)
    }
    return [pscustomobject]@{ Plan = $plan.ToArray(); Updates = $objects.ToArray(); DeviceNames = $names.ToArray(); Devices = $devices }
}

function ConvertTo-Base64Field($Value) {
    if ($null -eq $Value) { return '-' }
    $bytes = [Text.Encoding]::UTF8.GetBytes([string]$Value)
    if ($bytes.Length -gt $MaxIdentityCharacters) { throw 'An installed-driver identity exceeds its size limit.' }
    return [Convert]::ToBase64String($bytes)
}

# The digest of the devices each update binds to, as the reviewed plan computed it.
function Get-BindingDigest($Plan) {
    $entries = @($Plan)
    if ($entries.Count -lt 1 -or $entries.Count -gt $MaxRequestUpdates) { throw 'The device-binding plan has an invalid update count.' }
    $blocks = @{}
    foreach ($entry in $entries) {
        $key = ([string]$entry.id).ToLowerInvariant()
        if ($key -cnotmatch '^wu:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:(0|[1-9][0-9]{0,9})$' -or $blocks.ContainsKey($key)) {
            throw 'The device-binding plan has an invalid or duplicate update identity.'
        }
        $devices = @($entry.deviceIds)
        if ($devices.Count -lt 1 -or $devices.Count -gt $MaxTargetDevices) { throw 'The device-binding plan has an invalid device count.' }
        $lower = New-Object 'System.Collections.Generic.List[string]'
        foreach ($device in $devices) {
            if (-not (Test-PrintableIdentity ([string]$device))) { throw 'The device-binding plan contains an unsupported device identity.' }
            $name = ([string]$device).ToLowerInvariant()
            if ($lower.Contains($name)) { throw 'The device-binding plan repeats a device identity.' }
            $lower.Add($name)
        }
        $states = @($entry.beforeState)
        if ($states.Count -ne $devices.Count) { throw 'The device-binding plan lacks a complete installed-driver snapshot.' }
        $byDevice = @{}
        foreach ($state in $states) {
            $name = ([string]$state.deviceId).ToLowerInvariant()
            if (-not $lower.Contains($name) -or $byDevice.ContainsKey($name)) { throw 'The device-binding plan repeats or omits an installed-driver identity.' }
            $byDevice[$name] = $state
        }
        $lower.Sort([StringComparer]::Ordinal)
        $block = New-Object System.Text.StringBuilder
        foreach ($name in $lower) {
            $state = $byDevice[$name]
            [void]$block.Append($name + "`n")
            [void]$block.Append('i:' + (ConvertTo-Base64Field $state.inf) + "`n")
            [void]$block.Append('v:' + (ConvertTo-Base64Field $state.version) + "`n")
            [void]$block.Append('p:' + (ConvertTo-Base64Field $state.provider) + "`n")
            [void]$block.Append('c:' + ([uint32]$state.problemCode).ToString([Globalization.CultureInfo]::InvariantCulture) + "`n")
        }
        $blocks[$key] = $block.ToString()
    }
    $keys = New-Object 'System.Collections.Generic.List[string]'
    foreach ($key in $blocks.Keys) { $keys.Add($key) }
    $keys.Sort([StringComparer]::Ordinal)
    $text = New-Object System.Text.StringBuilder
    foreach ($key in $keys) { [void]$text.Append($key + "`n" + $blocks[$key] + "`n") }
    $sha = [Security.Cryptography.SHA256]::Create()
    return -join ($sha.ComputeHash([Text.Encoding]::UTF8.GetBytes($text.ToString())) | ForEach-Object { $_.ToString('x2') })
}

function New-UpdateCollection($Update) {
    $collection = New-Object -ComObject Microsoft.Update.UpdateColl
    [void]$collection.Add($Update)
    return ,$collection
}

function Assert-SameDevices($Entry, $Devices, [string]$Text) {
    $now = @(Find-OfferDevices $script:UpdateObjects[$Entry.id] $Devices)
    $planned = @($Entry.deviceIds)
    if ($now.Count -ne $planned.Count) { throw $Text }
    for ($at = 0; $at -lt $now.Count; $at++) { if ($now[$at] -cne $planned[$at]) { throw $Text } }
}

function Invoke-UpdateDownload($Session, $Entry) {
    $update = $script:UpdateObjects[$Entry.id]
    Assert-SameDevices $Entry (Get-PresentDevices) 'The matching devices changed after preparation. Rescan before downloading or installing.'
    if ($update.IsDownloaded) {
        $Entry.status = 'downloaded'
        $Entry.downloaded = $true
        Update-Journal 'downloading' 'A selected update is already present in the Windows Update cache.'
        return
    }
    $Entry.status = 'downloading'
    Update-Journal 'downloading' ('Windows Update is downloading ' + $Entry.title + '. No driver installation has started.')
    $downloader = $Session.CreateUpdateDownloader()
    $downloader.Updates = New-UpdateCollection $update
    $downloader.IsForced = $false
    $result = $downloader.Download()
    $Entry.resultCode = [int]$result.ResultCode
    $Entry.hResult = [int]$result.HResult
    if ($result.ResultCode -ne 2 -or $result.GetUpdateResult(0).ResultCode -ne 2 -or -not $update.IsDownloaded) {
        throw ('Windows Update did not verify a complete download. Result code ' + $result.ResultCode + ', HRESULT ' + $result.HResult + '. No installation has started.')
    }
    # The download happened: it is recorded as done before the journal is written, so a journal
    # that cannot be written never turns it into a failed download.
    $Entry.status = 'downloaded'
    $Entry.downloaded = $true
    Update-Journal 'downloading' 'The driver package is downloaded into the Windows-managed update cache.'
}

function Assert-InstallerIdle($Session, [string]$Text) {
    $installer = $Session.CreateUpdateInstaller()
    if ($installer.IsBusy -or $installer.RebootRequiredBeforeInstallation -or (Test-RestartPending)) { throw $Text }
}

function Export-DriverBackups {
    $infs = New-Object System.Collections.Generic.List[string]
    foreach ($entry in $script:Response.updates) {
        foreach ($inf in @($entry.backupInfs)) { if (-not $infs.Contains([string]$inf)) { $infs.Add([string]$inf) } }
    }
    $root = $script:OperationFolder + '\backup'
    New-ProtectedFolder $root $true
    $records = New-Object System.Collections.Generic.List[object]
    $total = [int64]0
    foreach ($inf in $infs) {
        if ($inf -cnotmatch '^oem[0-9]+\.inf$') { throw 'An unsupported driver backup identity was returned.' }
        $name = $inf.Substring(0, $inf.Length - 4)
        New-ProtectedFolder ($root + '\' + $name) $true
        Assert-FreeSpace $ReserveBytes
        $folder = Get-NativePath ($root + '\' + $name)
        & pnputil.exe /export-driver $inf $folder | Out-Null
        if ($LASTEXITCODE -ne 0) { throw ('Windows could not export the existing driver package ' + $inf + '. No update has been installed.') }
        $files = @(Get-ChildItem -LiteralPath ($root + '\' + $name) -Recurse -File -Force)
        if ($files.Count -eq 0 -or @($files | Where-Object { $_.Extension -ieq '.inf' }).Count -eq 0) {
            throw 'The driver export did not contain a complete package.'
        }
        foreach ($file in $files) {
            $relative = 'backup\' + $name + '\' + $file.FullName.Substring($folder.Length).TrimStart('\', '/').Replace('/', '\')
            Assert-PlainPath ($script:OperationFolder + '\' + $relative)
            $total += $file.Length
            if ($total -gt $MaxOperationBytes -or $records.Count -ge 4096) {
                throw 'Driver backups exceed the supported size limit. No update has been installed.'
            }
            $stream = [IO.File]::OpenRead($file.FullName)
            try {
                $sha = [Security.Cryptography.SHA256]::Create()
                $digest = -join ($sha.ComputeHash($stream) | ForEach-Object { $_.ToString('x2') })
            } finally {
                $stream.Dispose()
            }
            $records.Add([ordered]@{ relativePath = $relative; sizeBytes = [uint64]$file.Length; sha256 = $digest })
        }
    }
    $script:Journal.backups = $records.ToArray()
    if (-not (Test-BackupRecords $script:OperationFolder $script:Journal.backups)) { throw 'The exported driver backup failed its integrity verification.' }
    Update-Journal 'backedUp' 'Existing OEM driver packages were exported and their SHA-256 hashes were verified. Windows inbox drivers rely on System Restore.'
}

function New-VerifiedRestorePoint {
    $description = 'Harnel ' + $script:Request.OperationId
    $before = @{}
    foreach ($point in @(Get-ComputerRestorePoint)) { $before[[int64]$point.SequenceNumber] = $true }
    try {
        Checkpoint-Computer -Description $description -RestorePointType 'DEVICE_DRIVER_INSTALL' -WarningAction Stop
    } catch {
        throw 'Windows did not create a new recovery point. System protection may be disabled or its creation frequency limit may have been reached. No update has been installed.'
    }
    $created = @(Get-ComputerRestorePoint | Where-Object { [string]$_.Description -ceq $description -and -not $before.ContainsKey([int64]$_.SequenceNumber) })
    if ($created.Count -ne 1) {
        throw 'Windows did not create a new recovery point. System protection may be disabled or its creation frequency limit may have been reached. No update has been installed.'
    }
    $script:Journal.restorePointId = [uint32]$created[0].SequenceNumber
    Update-Journal 'recoverable' 'Verified driver exports and a new Windows restore point are ready. Recovery may require Windows Recovery Environment.'
}

function Assert-DriversUnchanged($Entry) {
    $current = @(Get-DriverStates $Entry.deviceIds (Get-DeviceReadings))
    foreach ($recorded in @($Entry.beforeState)) {
        $now = @($current | Where-Object { $_.deviceId -eq $recorded.deviceId })[0]
        if ($null -eq $recorded.inf) {
            if ($null -ne $now.inf) { throw 'A previously missing driver was installed during preparation. Rescan before retrying.' }
        } elseif ($now.inf -ine $recorded.inf -or $now.version -cne $recorded.version -or $now.provider -cne $recorded.provider) {
            throw 'An installed driver changed after the backup plan was prepared. No further driver will be installed; rescan before retrying.'
        }
    }
}

function Invoke-UpdateInstall($Session, $Entry) {
    $update = $script:UpdateObjects[$Entry.id]
    Assert-DriversUnchanged $Entry
    if (@($script:Journal.backups).Count -gt 0 -and -not (Test-BackupRecords $script:OperationFolder $script:Journal.backups)) {
        throw 'A driver backup changed after preparation. Installation has been blocked.'
    }
    Assert-InstallerIdle $Session 'Windows requires another operation or a restart before the next update. No further drivers will be installed.'
    $Entry.status = 'installing'
    Update-Journal 'installing' ('Windows Update is installing ' + $Entry.title + '. Do not shut down the computer.')
    $installer = $Session.CreateUpdateInstaller()
    $installer.Updates = New-UpdateCollection $update
    $installer.IsForced = $false
    $installer.AllowSourcePrompts = $false
    $result = $installer.Install()
    $updateResult = $result.GetUpdateResult(0)
    $Entry.resultCode = [int]$result.ResultCode
    $Entry.hResult = [int]$result.HResult
    $Entry.rebootRequired = [bool]($updateResult.RebootRequired -or $result.RebootRequired)
    if ($result.ResultCode -ne 2) {
        $Entry.status = 'failed'
        throw ('Windows Update reported an unsuccessful installation. Result code ' + $result.ResultCode + ', HRESULT ' + $result.HResult + '. Check recovery history before retrying.')
    }
    # The installation happened: its observed state is the update's before any journal write, so a
    # journal that cannot be written never hides it.
    $Entry.afterState = @(Get-DriverStates $Entry.deviceIds (Get-DeviceReadings))
    $Entry.status = Get-ObservedStatus $Entry.beforeState $Entry.afterState $Entry.rebootRequired
    if ($Entry.rebootRequired) { $script:Response.rebootRequired = $true }
}

function Skip-After([int]$Index) {
    $entries = @($script:Response.updates)
    for ($at = $Index + 1; $at -lt $entries.Count; $at++) { $entries[$at].status = 'skipped' }
}

function Invoke-DriverChange($Session) {
    $total = [int64]0
    foreach ($entry in $script:Response.updates) { $total += [int64]$entry.sizeBytes }
    Assert-FreeSpace ($total + $ReserveBytes)
    $installing = $script:Request.Action -eq 'install'
    if ($installing) {
        Assert-InstallerIdle $Session 'Windows is installing updates or requires a restart. Finish that operation and restart manually before installing drivers.'
    }
    $unaccepted = @($script:Response.updates | Where-Object { -not $_.eulaAccepted })
    if ($unaccepted.Count -gt 0 -and -not $script:Request.AcceptEula) {
        throw 'Review and explicitly accept the displayed license agreements before downloading or installing these updates.'
    }
    foreach ($entry in $unaccepted) {
        $script:UpdateObjects[$entry.id].AcceptEula()
        $entry.eulaAccepted = $true
    }
    foreach ($entry in $script:Response.updates) { Invoke-UpdateDownload $Session $entry }
    if (-not $installing) { return }
    Export-DriverBackups
    New-VerifiedRestorePoint
    $devices = Get-PresentDevices
    foreach ($entry in $script:Response.updates) {
        Assert-SameDevices $entry $devices 'The matching devices changed during preparation. No further update will be installed; rescan before retrying.'
    }
    $entries = @($script:Response.updates)
    for ($index = 0; $index -lt $entries.Count; $index++) {
        $entry = $entries[$index]
        Invoke-UpdateInstall $Session $entry
        if ($entry.status -eq 'verificationRequired') {
            Skip-After $index
            $script:Response.status = 'partial'
            $script:Response.message = 'Windows reported success, but a matching device still reports a problem or its driver INF/version did not change. Rescan and inspect recovery details before retrying.'
            Update-Journal 'partial' $script:Response.message
            return
        }
        Update-Journal $entry.status 'Windows reported success. Current driver INF, version, provider and device problem code were recorded. A changed healthy driver is observable; Windows Update does not expose the target version for an exact version comparison.'
        $remaining = @($script:Response.updates | Where-Object { $_.status -eq 'available' -or $_.status -eq 'downloaded' })
        if ($entry.rebootRequired -and $remaining.Count -gt 0) {
            Skip-After $index
            $script:Response.status = 'partial'
            $script:Response.message = 'Windows requires a restart. Remaining updates were left unchanged; restart manually, then rescan.'
            Update-Journal 'partial' $script:Response.message
            return
        }
    }
}

if ((Get-Variable -Name DriverStoreLibraryOnly -Scope Script -ErrorAction SilentlyContinue) -and $script:DriverStoreLibraryOnly) { return }

function Open-ProtectedOperation {
    Assert-Administrator
    $store = Get-ProtectedStore $true
    $lockPath = [IO.Path]::Combine((Get-NativePath $store), 'operation.lock')
    try {
        $script:OperationLock = New-Object System.IO.FileStream($lockPath, [IO.FileMode]::OpenOrCreate, [IO.FileAccess]::ReadWrite, [IO.FileShare]::None)
    } catch {
        throw 'Another protected driver operation is active. Wait for it to finish.'
    }
    if (@(Get-ChildItem -LiteralPath $store -Directory -Force).Count -ge $MaxStoreFolders) {
        throw 'The recovery history is full. No update has been changed.'
    }
    $folder = $store + '\' + $script:Request.OperationId
    New-ProtectedFolder $folder $true
    $script:OperationFolder = $folder
    $script:Journal = [ordered]@{
        schema = 1; operationId = $script:Request.OperationId; createdAt = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
        action = $script:Request.Action; status = 'preparing'; message = ''; updates = @(); deviceNames = @()
        backups = @(); restorePointId = $null; rebootRequired = $false
    }
    Update-Journal 'preparing' 'Rechecking the selected update identities and currently connected hardware.'
}

function Read-DriverRequest {
    if ($null -eq $DriverRequestJson -or $DriverRequestJson.Length -gt $MaxRequestCharacters) {
        throw 'The driver request exceeds its size limit.'
    }
    $request = ConvertFrom-Json -InputObject $DriverRequestJson
    if ($request -isnot [pscustomobject]) { throw 'The driver request has unsupported fields.' }
    $names = @($request.PSObject.Properties | ForEach-Object { $_.Name })
    foreach ($name in $names) { if ($RequestKeys -cnotcontains $name) { throw 'The driver request has unsupported fields.' } }
    foreach ($name in $RequestKeys[0..3]) { if ($names -cnotcontains $name) { throw 'The driver request has unsupported fields.' } }
    if ($names.Count -lt 4 -or $names.Count -gt 5) { throw 'The driver request has unsupported fields.' }
    $digest = if ($names -ccontains 'expectedBindingHash') { $request.expectedBindingHash } else { $null }
    if ($request.operationId -isnot [string] -or $request.operationId -cnotmatch $UuidPattern) { throw 'The operation identity is invalid.' }
    if ($request.action -isnot [string] -or $Actions -cnotcontains $request.action -or $request.acceptEula -isnot [bool] -or
        ($null -ne $request.updateIds -and $request.updateIds -isnot [array])) {
        throw 'The driver request has invalid types or an unsupported action.'
    }
    $updateIds = @($request.updateIds)
    $action = [string]$request.action
    $changing = $action -eq 'download' -or $action -eq 'install'
    if ($action -eq 'recoveryList' -or $action -eq 'readResult') {
        if ($updateIds.Count -ne 0 -or $request.acceptEula) { throw 'A recovery listing cannot change drivers or license acceptance.' }
    } elseif ($updateIds.Count -lt 1 -or $updateIds.Count -gt $MaxRequestUpdates) {
        throw 'Select between one and twenty Windows driver updates.'
    }
    if ($action -eq 'prepare' -and $request.acceptEula) { throw 'A preview cannot accept a license.' }
    if ($changing -and ($digest -isnot [string] -or $digest -cnotmatch '^[0-9a-f]{64}$')) {
        throw 'A protected operation requires the reviewed device-binding digest.'
    }
    if (-not $changing -and $null -ne $digest) { throw 'Read-only operations cannot supply installation authority.' }
    $seen = @{}
    foreach ($id in $updateIds) {
        if ($id -isnot [string] -or $id -cnotmatch $UpdateIdentityPattern -or [uint64]$Matches[2] -gt [uint32]::MaxValue) {
            throw 'Only exact Windows Update identities are accepted.'
        }
        $key = $Matches[1].ToLowerInvariant()
        if ($seen.ContainsKey($key)) { throw 'Duplicate update identities are not accepted.' }
        $seen[$key] = $true
    }
    return [pscustomobject]@{ OperationId = [string]$request.operationId; Action = $action; UpdateIds = $updateIds
        AcceptEula = [bool]$request.acceptEula; Digest = $digest }
}

try {
    $script:Request = Read-DriverRequest
} catch {
    [Console]::Error.Write($_.Exception.Message)
    exit 1
}

$script:Response = [ordered]@{
    operationId = $Request.OperationId; action = $Request.Action; status = 'preparing'; message = ''
    updates = @(); recovery = @(); rebootRequired = $false
}
$script:OperationFolder = $null
$script:OperationLock = $null
$script:Journal = $null
$journalFailed = $false

try {
    switch ($Request.Action) {
        'readResult' { $script:Response = Read-StoredResult $Request.OperationId }
        'recoveryList' {
            $script:Response.rebootRequired = Test-RestartPending
            $script:Response.recovery = @(Get-RecoveryListing)
            $script:Response.status = 'completed'
            $script:Response.message = 'Recovery history was read. Backup hashes are checked, but a driver downgrade is not automatically forced.'
        }
        default {
            if ($Request.Action -ne 'prepare') { Open-ProtectedOperation }
            Import-Module -Name ([IO.Path]::Combine($PSHOME, 'Modules', 'CimCmdlets'))
            $session = New-Object -ComObject Microsoft.Update.Session
            $session.ClientApplicationID = 'Harnel'
            $recheck = Invoke-Recheck $session $Request.UpdateIds
            $script:UpdateObjects = @{}
            for ($at = 0; $at -lt $recheck.Plan.Count; $at++) { $script:UpdateObjects[$recheck.Plan[$at].id] = $recheck.Updates[$at] }
            $script:Response.updates = $recheck.Plan
            if ($null -ne $script:Journal) { $script:Journal.deviceNames = $recheck.DeviceNames }
            if ($Request.Action -ne 'prepare' -and (Get-BindingDigest $recheck.Plan) -cne $Request.Digest) {
                throw 'The connected devices no longer match the installation plan you reviewed. Prepare a new plan; no license, download or driver was changed.'
            }
            $script:Response.rebootRequired = Test-RestartPending
            if ($Request.Action -eq 'prepare') {
                $script:Response.status = 'prepared'
                $script:Response.message = 'Windows rechecked these driver identities against connected hardware. Installation requires verified OEM driver exports and a newly created restore point. Windows inbox drivers rely on System Restore.'
                if ($script:Response.rebootRequired) {
                    $script:Response.message += ' Windows reports a pending restart; installation is blocked until you restart manually.'
                }
            } else {
                Invoke-DriverChange $session
                if ($script:Response.status -ne 'partial') {
                    $pending = [bool]$script:Response.rebootRequired -or (Test-RestartPending)
                    $script:Response.rebootRequired = $pending
                    if ($Request.Action -eq 'download') {
                        $script:Response.status = 'completed'
                        $script:Response.message = 'The selected drivers are downloaded in the Windows Update cache. No driver was installed.'
                    } elseif ($pending) {
                        $script:Response.status = 'pendingRestart'
                        $script:Response.message = 'Windows Update reported successful installation, but driver adoption remains pending a restart. The observed driver identities were recorded.'
                    } else {
                        $script:Response.status = 'completed'
                        $script:Response.message = 'Windows Update reported success and the connected devices report healthy, changed driver identities. Windows Update does not expose target versions, so an exact target-version comparison is unavailable.'
                    }
                    if ($pending) { $script:Response.message += ' Restart manually when you are ready.' }
                    Update-Journal $script:Response.status $script:Response.message
                }
            }
        }
    }
} catch {
    $failure = Get-Bounded $_.Exception.Message
    $statuses = @($script:Response.updates | ForEach-Object { $_.status })
    if ($statuses -contains 'installing') {
        $script:Response.status = 'uncertain'
        $script:Response.message = 'Windows did not return a final installation result and may have changed the driver. Rescan devices and Windows Update before retrying. ' + $failure
        foreach ($update in $script:Response.updates) { if ($update.status -eq 'installing') { $update.status = 'unknown' } }
    } elseif ($statuses | Where-Object { @('installed', 'pendingRestart', 'verificationRequired') -contains $_ }) {
        $script:Response.status = 'partial'
        $script:Response.message = 'Some drivers were already installed; later work stopped. ' + $failure
    } else {
        $script:Response.status = 'failed'
        $script:Response.message = $failure
    }
    foreach ($update in $script:Response.updates) { if ($update.status -eq 'downloading') { $update.status = 'failed' } }
    if ($null -ne $script:Journal) {
        try {
            Update-Journal $script:Response.status $script:Response.message
        } catch {
            $journalFailed = $true
        }
    }
    if ($journalFailed) {
        $script:Response.message += ' The recovery journal could not be updated; do not automatically retry.'
    }
}

if ($null -ne $script:OperationLock) { $script:OperationLock.Dispose() }
try {
    if ($null -ne $script:OperationFolder) { Write-OperationRecord 'result.json' $script:Response }
    [Console]::Out.Write((ConvertTo-Json -InputObject $script:Response -Depth 12 -Compress))
} catch {
    [Console]::Error.Write('The final operation result could not be recorded. Inspect protected recovery history before retrying.')
    exit 1
}

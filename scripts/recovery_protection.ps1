# recovery-protection: before a previous driver is restored, export the driver installed now and
# secure a restore point, so that the restoration can be undone. Nothing is installed here.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 3.0
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$UuidPattern = '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'
$AdministratorsSid = 'S-1-5-32-544'
$SystemSid = 'S-1-5-18'
$ReadAndExecuteAndSynchronize = 0x1200A9
$RequiredFreeBytes = 3221225472
$MaxBackupFiles = 256
$MaxBackupBytes = 2147483648
$MaxBackupFileBytes = 536870912
$DayInSeconds = 86400
$FutureToleranceSeconds = 300

function Read-ProtectionRequest {
    $request = ConvertFrom-Json -InputObject $DriverRequestJson
    $keys = @('sourceOperationId', 'operationId', 'currentInf', 'sourceRestorePointId')
    $names = @($request.PSObject.Properties | ForEach-Object { $_.Name })
    if ($names.Count -ne 4 -or @($names | Where-Object { $keys -cnotcontains $_ }).Count -ne 0) { throw 'Unsupported protection request.' }
    $point = $request.sourceRestorePointId
    if ($null -ne $point -and (($point -isnot [int] -and $point -isnot [long]) -or $point -lt 1 -or $point -gt 4294967295)) {
        throw 'Invalid source restore point.'
    }
    if ($request.sourceOperationId -isnot [string] -or $request.sourceOperationId -cnotmatch $UuidPattern -or
        $request.operationId -isnot [string] -or $request.operationId -cnotmatch $UuidPattern) {
        throw 'Invalid protection identity.'
    }
    if ($request.currentInf -isnot [string] -or $request.currentInf -cnotmatch '^oem[0-9]{1,24}\.inf$' -or
        $request.sourceOperationId -eq $request.operationId) {
        throw 'Invalid driver backup identity.'
    }
    return $request
}

function Assert-Administrator {
    $groups = @(whoami.exe /groups /fo csv | ConvertFrom-Csv)
    if (@($groups | Where-Object { $_.SID -eq $AdministratorsSid -and [string]$_.Attributes -like '*Enabled group*' }).Count -ne 1) {
        throw 'Administrator approval is required.'
    }
}

function Get-CommonApplicationData {
    $key = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
    if (-not (Test-Path -LiteralPath $key)) { throw 'Invalid machine application-data configuration.' }
    $item = Get-Item -LiteralPath $key
    if (@($item.GetValueNames()) -notcontains 'Common AppData' -or [string]$item.GetValueKind('Common AppData') -ne 'String') {
        throw 'Invalid machine application-data configuration.'
    }
    return ([string]$item.GetValue('Common AppData', $null, 'DoNotExpandEnvironmentNames')).TrimEnd('\')
}

# Every object the protection touches belongs to Administrators or SYSTEM, and nobody else may change it.
function Assert-ProtectionPath([string]$Path) {
    if ($Path -notmatch '^[A-Za-z]:\\' -or $Path.Contains('..') -or $Path.Contains('%')) { throw 'Invalid protected path.' }
    $current = $Path.TrimEnd('\')
    while ($current.Length -gt 2) {
        $item = Get-Item -LiteralPath $current -Force -ErrorAction SilentlyContinue
        if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) { throw 'Linked protection paths are rejected.' }
        $current = $current.Substring(0, [Math]::Max(2, $current.LastIndexOf('\')))
    }
    $acl = Get-Acl -LiteralPath $Path
    $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    if ($owner -ne $SystemSid -and $owner -ne $AdministratorsSid) { throw 'Untrusted recovery object owner.' }
    foreach ($rule in $acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier])) {
        if ([string]$rule.AccessControlType -ne 'Allow') { continue }
        $identity = $rule.IdentityReference.Value
        if ($identity -eq $SystemSid -or $identity -eq $AdministratorsSid) { continue }
        if (([int64]$rule.FileSystemRights -band (-bnot [int64]$ReadAndExecuteAndSynchronize)) -ne 0) {
            throw 'Recovery object permits unprivileged modification.'
        }
    }
}

function New-CheckedFolder([string]$Path) {
    [void](New-Item -ItemType Directory -Path $Path)
    Assert-ProtectionPath $Path
}

function Get-FileDigest([string]$Path) {
    $stream = [IO.File]::OpenRead($Path)
    try {
        $sha = [Security.Cryptography.SHA256]::Create()
        return -join ($sha.ComputeHash($stream) | ForEach-Object { $_.ToString('x2') })
    } finally {
        $stream.Dispose()
    }
}

function Export-CurrentDriver([string]$Folder, [string]$Inf) {
    New-CheckedFolder ($Folder + '\backup')
    $name = $Inf.Substring(0, $Inf.Length - 4)
    $target = $Folder + '\backup\' + $name
    New-CheckedFolder $target
    $disk = @(Get-CimInstance -ClassName Win32_LogicalDisk -Filter ("DeviceID='" + $Folder.Substring(0, 2) + "'"))
    if ($disk.Count -ne 1 -or [int64]$disk[0].FreeSpace -lt $RequiredFreeBytes) {
        throw 'At least 3 GiB of free space is required for recovery protection.'
    }
    $native = (Get-Item -LiteralPath $target -Force).FullName
    & pnputil.exe /export-driver $Inf $native | Out-Null
    if ($LASTEXITCODE -ne 0) { throw 'Windows could not export the current driver; no restoration was started.' }
    $files = @(Get-ChildItem -LiteralPath $target -Recurse -File -Force | Select-Object -First ($MaxBackupFiles + 1))
    if ($files.Count -eq 0) { throw 'The current package export was empty.' }
    if ($files.Count -gt $MaxBackupFiles) { throw 'Recovery backup exceeded its size limit.' }
    $total = [int64]0
    foreach ($file in $files) {
        $total += $file.Length
        if ($file.Length -gt $MaxBackupFileBytes -or $total -gt $MaxBackupBytes) { throw 'Recovery backup exceeded its size limit.' }
        [ordered]@{
            relativePath = 'backup\' + $name + '\' + $file.FullName.Substring($native.Length).TrimStart('\', '/').Replace('/', '\')
            sizeBytes = [uint64]$file.Length
            sha256 = Get-FileDigest $file.FullName
        }
    }
}

# CIM reports creation times in the DMTF form yyyyMMddHHmmss.ffffff followed by the UTC offset in minutes.
function ConvertFrom-DmtfTime([string]$Text) {
    if ($Text -notmatch '^(\d{14})\.(\d{6})([+-])(\d{3})$') { throw 'A restore point has an unreadable creation time.' }
    $local = [DateTime]::ParseExact($Matches[1], 'yyyyMMddHHmmss', [Globalization.CultureInfo]::InvariantCulture)
    $offset = [TimeSpan]::FromMinutes([int]$Matches[4])
    if ($Matches[3] -eq '-') { $offset = $offset.Negate() }
    return [DateTimeOffset]::new($local, $offset).ToUnixTimeSeconds()
}

function Get-ProtectionRestorePoint($Request) {
    $refused = 'Windows did not create a new restore point. No driver restoration was started; current protection policy was preserved.'
    $description = 'Harnel Recovery ' + $Request.operationId
    $before = @{}
    foreach ($point in @(Get-ComputerRestorePoint)) { $before[[int64]$point.SequenceNumber] = $true }
    $frequencyRefused = $false
    try {
        Checkpoint-Computer -Description $description -RestorePointType 'DEVICE_DRIVER_INSTALL' -WarningAction Stop
    } catch [System.Management.Automation.ActionPreferenceStopException] {
        $frequencyRefused = $true
    } catch {
        throw $refused
    }
    if (-not $frequencyRefused) {
        $created = @(Get-ComputerRestorePoint | Where-Object { [string]$_.Description -ceq $description -and -not $before.ContainsKey([int64]$_.SequenceNumber) })
        if ($created.Count -ne 1) { throw $refused }
        return [uint32]$created[0].SequenceNumber
    }
    # Windows creates at most one point a day, so the install's own recent point stands in.
    if ($null -eq $Request.sourceRestorePointId) { throw $refused }
    $source = @(Get-ComputerRestorePoint | Where-Object { [int64]$_.SequenceNumber -eq [int64]$Request.sourceRestorePointId })
    if ($source.Count -ne 1 -or [string]$source[0].Description -cne ('Harnel ' + $Request.sourceOperationId)) { throw $refused }
    $age = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds() - (ConvertFrom-DmtfTime ([string]$source[0].CreationTime))
    if ($age -gt $DayInSeconds -or $age -lt -$FutureToleranceSeconds) { throw $refused }
    return [uint32]$source[0].SequenceNumber
}

try {
    $request = Read-ProtectionRequest
    Assert-Administrator
    $folder = (Get-CommonApplicationData) + '\Velmora\Harnel\' + $request.sourceOperationId + '\recovery\' + $request.operationId
    Assert-ProtectionPath $folder
    $preparedPath = $folder + '\prepared.json'
    Assert-ProtectionPath $preparedPath
    $prepared = Get-Content -LiteralPath $preparedPath -Raw -Encoding UTF8 | ConvertFrom-Json
    if ([string]$prepared.operationId -cne $request.operationId -or [string]$prepared.sourceOperationId -cne $request.sourceOperationId -or
        [string]$prepared.beforeState.inf -ine $request.currentInf -or [string]$prepared.outcome -cne 'prepared') {
        throw 'The consumed review does not match this protection request.'
    }
    if (Test-Path -LiteralPath ($folder + '\backup')) { throw 'This operation already created its protection backup. Do not replay it.' }
    $backups = @(Export-CurrentDriver $folder $request.currentInf)
    $pointId = Get-ProtectionRestorePoint $request
    [Console]::Out.Write((ConvertTo-Json -InputObject ([ordered]@{ operationId = $request.operationId; restorePointId = $pointId; backups = $backups }) -Depth 6 -Compress))
} catch {
    [Console]::Error.Write($_.Exception.Message)
    exit 1
}

# preflight collector: the read-only functions that the msi-install-preflight, NVIDIA preflight and
# restore-frequency scripts share. It is built in front of each of them and only defines; the
# script after it decides what to observe. Nothing here writes, starts a process or a service,
# creates a restore point or calls a device method.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 3.0
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$MaxRestorePoints = 4096
$DailyMinutes = 1440
$MaxSequenceNumber = 4294967295
$PolicyKey = 'HKLM:\SOFTWARE\Policies\Microsoft\Windows NT\SystemRestore'
$FrequencyKey = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore'
$MaxCensusRows = 20000
$MaxInstanceIdCharacters = 2048
$MaxRelatedRows = 64
$MaxRegistryListEntries = 64
$MaxRegistryListEntryCharacters = 2048
$MaxRegistryStringCharacters = 8192
$MaxProblemCode = 4294967295
$EnumKey = 'HKLM:\SYSTEM\CurrentControlSet\Enum'
$ClassKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Class'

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

# Whether Windows' restore-point policy would refuse a new point now. Nothing is created to find out,
# and no policy is read beyond the two System Restore values.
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

# A failed eligibility reading never fails the evidence around it: it only says nothing is known.
function Get-RestoreEligibilityOrUnavailable {
    try {
        return Get-RestoreEligibility
    } catch [Exception] {
        return [ordered]@{ state = 'unavailable'; frequencyMinutes = $null; latestCreatedAt = $null; creationTested = $false }
    }
}

# Windows PowerShell in a 64-bit process with the existing WMI service running; both modules come
# from the PowerShell home folder, never from the module path.
function Assert-NativeGetterContext([string]$Failure) {
    $running = $false
    try {
        $running = [string](Get-Service -Name 'winmgmt').Status -eq 'Running'
    } catch [Exception] {
        $running = $false
    }
    if ($PSVersionTable.PSEdition -ne 'Desktop' -or -not [Environment]::Is64BitProcess -or -not $running) { throw $Failure }
    Import-Module -Name ([IO.Path]::Combine($PSHOME, 'Modules', 'PnpDevice', 'PnpDevice.psd1')) -ErrorAction Stop
    Import-Module -Name ([IO.Path]::Combine($PSHOME, 'Modules', 'CimCmdlets', 'CimCmdlets.psd1')) -ErrorAction Stop
}

# Every device Plug and Play knows, present or not, bounded before it is kept. $Texts names the
# caller's failure sentences: Empty, Property, Identity, Service.
function Get-PnpCensus($Texts) {
    $rows = @(Get-PnpDevice -ErrorAction Stop | Select-Object -First ($MaxCensusRows + 1))
    if ($rows.Count -lt 1 -or $rows.Count -gt $MaxCensusRows) { throw $Texts.Empty }
    $seen = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::OrdinalIgnoreCase)
    $census = New-Object 'System.Collections.Generic.List[object]'
    foreach ($row in $rows) {
        foreach ($name in @('InstanceId', 'Service', 'Present', 'Class', 'Problem')) {
            if ($null -eq $row.PSObject.Properties[$name]) { throw $Texts.Property }
        }
        $id = $row.InstanceId
        if ($id -isnot [string] -or $id.Length -lt 1 -or $id.Length -gt $MaxInstanceIdCharacters -or -not $seen.Add($id)) {
            throw $Texts.Identity
        }
        if ($null -ne $row.Service -and $row.Service -isnot [string]) { throw $Texts.Service }
        $problem = $null
        if ($null -ne $row.Problem) { $problem = [int64]$row.Problem }
        $census.Add([pscustomobject][ordered]@{ Id = $id; Service = [string]$row.Service; Present = $row.Present
            Class = [string]$row.Class; Problem = $problem })
    }
    return ,$census
}

# One census row as the answer shows it; the presence and problem state must be known. $Failure is
# the caller's sentence for a row that does not say.
function ConvertTo-CensusRow($Row, [string]$Failure) {
    if ($Row.Present -isnot [bool] -or $null -eq $Row.Problem -or $Row.Problem -lt 0 -or $Row.Problem -gt $MaxProblemCode) {
        throw $Failure
    }
    return [ordered]@{ deviceId = $Row.Id; present = $Row.Present; service = $Row.Service; class = $Row.Class
        problemCode = [int64]$Row.Problem }
}

# The compact form two census passes are compared in.
function ConvertTo-CensusText($Census) {
    return ConvertTo-Json -InputObject $Census.ToArray() -Depth 6 -Compress
}

function Get-RegistryKeyItem([string]$Key) {
    if (-not (Test-Path -LiteralPath $Key)) { return $null }
    return Get-Item -LiteralPath $Key
}

function Assert-RegistryText([string]$Text) {
    if ($Text.Length -gt $MaxRegistryStringCharacters -or $Text -match '[\x00-\x1F\x7F-\x9F]') {
        throw 'A relevant registry string is invalid.'
    }
}

# One registry value as evidence: present, kind and value, read without expanding environment names.
# $Kinds are the kinds allowed for this value.
function Read-RegistryEvidence([string]$Key, [string]$Name, [string[]]$Kinds) {
    $absent = [ordered]@{ present = $false; kind = $null; value = $null }
    $item = Get-RegistryKeyItem $Key
    if ($null -eq $item -or @($item.GetValueNames()) -notcontains $Name) { return $absent }
    $kind = ''
    $value = $null
    try {
        $kind = [string]$item.GetValueKind($Name)
        $value = $item.GetValue($Name, $null, 'DoNotExpandEnvironmentNames')
    } catch [Exception] {
        throw 'A relevant registry value disappeared during observation.'
    }
    if ([string]::IsNullOrEmpty($kind) -or $null -eq $value) { throw 'A relevant registry value disappeared during observation.' }
    if ($Kinds -notcontains $kind) { throw 'A relevant registry value has an unsupported type.' }
    if ($kind -eq 'DWord') {
        # REG_DWORD reads as a signed 32-bit number; its bits are the unsigned value.
        return [ordered]@{ present = $true; kind = $kind; value = [uint32]([int64]$value -band 0xFFFFFFFF) }
    }
    if ($kind -eq 'MultiString') {
        $entries = @($value)
        if ($entries.Count -gt $MaxRegistryListEntries) { throw 'A registry string-list exceeds its bounds.' }
        foreach ($entry in $entries) {
            if ($entry -isnot [string] -or $entry.Length -lt 1 -or $entry.Length -gt $MaxRegistryListEntryCharacters -or
                $entry -match '[\x00-\x1F\x7F-\x9F]') {
                throw 'A registry string-list exceeds its bounds.'
            }
        }
        return [ordered]@{ present = $true; kind = $kind; value = [string[]]$entries }
    }
    Assert-RegistryText ([string]$value)
    return [ordered]@{ present = $true; kind = $kind; value = [string]$value }
}

# A value the evidence needs, as its plain text, or $Failure when it is missing.
function Read-RequiredRegistryText([string]$Key, [string]$Name, [string]$Failure) {
    $evidence = Read-RegistryEvidence $Key $Name @('String')
    if (-not $evidence.present -or $evidence.value.Length -eq 0) { throw $Failure }
    return $evidence.value
}

function Read-RegistryList([string]$Key, [string]$Name) {
    return Read-RegistryEvidence $Key $Name @('MultiString')
}

function Read-RegistryDword([string]$Key, [string]$Name) {
    return Read-RegistryEvidence $Key $Name @('DWord')
}

function Read-RegistryPath([string]$Key, [string]$Name) {
    return Read-RegistryEvidence $Key $Name @('String', 'ExpandString')
}

# The extension points an installation would touch in one device, driver or class key.
function Get-ExtensionEvidence([string]$Key) {
    return [ordered]@{
        upperFilters = Read-RegistryList $Key 'UpperFilters'
        lowerFilters = Read-RegistryList $Key 'LowerFilters'
        coInstallers32 = Read-RegistryList $Key 'CoInstallers32'
        installer32 = Read-RegistryPath $Key 'Installer32'
    }
}

# The current driver of one device from its Enum key and driver key. $Texts names the caller's
# failure sentences: Missing, Identity, Class, Driver, HardwareIds, DriverValues; $ClassGuid is the class the
# device must belong to.
function Get-CurrentDriver([string]$DeviceId, [string]$ClassGuid, $Texts) {
    $deviceKey = "$EnumKey\$DeviceId"
    if (-not (Test-Path -LiteralPath $deviceKey)) { throw $Texts.Missing }
    $class = Read-RegistryEvidence $deviceKey 'ClassGUID' @('String')
    $driver = Read-RegistryEvidence $deviceKey 'Driver' @('String')
    if (-not $class.present -or -not $driver.present) { throw $Texts.Identity }
    $pattern = '^' + [regex]::Escape($ClassGuid) + '\\[0-9]{4}$'
    if ($class.value -ne $ClassGuid -or $driver.value -notmatch $pattern) { throw $Texts.Class }
    $driverKey = "$ClassKey\$($driver.value)"
    if (-not (Test-Path -LiteralPath $driverKey)) { throw $Texts.Driver }
    $hardwareIds = Read-RegistryList $deviceKey 'HardwareID'
    if (-not $hardwareIds.present -or @($hardwareIds.value).Count -eq 0) { throw $Texts.HardwareIds }
    return [ordered]@{
        classGuid = [string]$class.value
        driverKey = [string]$driver.value
        inf = Read-RequiredRegistryText $driverKey 'InfPath' $Texts.DriverValues
        version = Read-RequiredRegistryText $driverKey 'DriverVersion' $Texts.DriverValues
        provider = Read-RequiredRegistryText $driverKey 'ProviderName' $Texts.DriverValues
        hardwareIds = [string[]]@($hardwareIds.value)
    }
}

# msi-install-preflight: read-only evidence about the onboard Realtek 2.5GbE adapter of the
# supported Micro-Star board before its driver installation is reviewed, with the preflight collector
# in front of it. One request line arrives in $DriverRequestJson; one compact JSON answer is printed.
# Every failure becomes the answer with `observed` false: nothing in it may then be relied on, and
# the answer never authorises a change.
$MaxMsiRequestCharacters = 4096
$MaxMsiDeviceIdCharacters = 199
$MaxServiceConsumers = 64
$ReviewedHardwareId = 'PCI\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05'
$NetClassGuid = '{4d36e972-e325-11ce-bfc1-08002be10318}'
$NetService = 'rt640x64'
$ServiceKey = 'HKLM:\SYSTEM\CurrentControlSet\Services\rt640x64'
$EventLogKey = 'HKLM:\SYSTEM\CurrentControlSet\Services\EventLog\System\rt640x64'
$CoDeviceInstallersKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\CoDeviceInstallers'
$MsiCensusTexts = @{
    Empty = 'PnP census is empty or exceeds its limit.'
    Property = 'PnP census omitted a required property.'
    Identity = 'PnP census contains an invalid or repeated identity.'
    Service = 'PnP census service identity is not text.'
}
$MsiDriverTexts = @{
    Missing = 'The selected device registry identity disappeared.'
    Identity = 'A current OEM driver identity is missing.'
    Class = 'The selected driver is outside the Net class profile.'
    Driver = 'Required current driver/service configuration is unavailable.'
    HardwareIds = 'The current device lacks the exact reviewed subsystem and revision.'
    DriverValues = 'A current OEM driver identity is missing.'
}

# The request is read as text first: a key written twice or hidden behind an escape would otherwise
# reach the parser, which keeps only one of them.
function Read-MsiPreflightRequest([string]$Text) {
    if ([string]::IsNullOrEmpty($Text) -or $Text.Length -gt $MaxMsiRequestCharacters -or
        $Text -match '"(?:[^"\\]|\\.)*\\u(?:[^"\\]|\\.)*"\s*:' -or
        ([regex]::Matches($Text, '"schema"\s*:')).Count -ne 1 -or ([regex]::Matches($Text, '"deviceId"\s*:')).Count -ne 1) {
        throw 'Unsupported MSI preflight request.'
    }
    $request = ConvertFrom-Json -InputObject $Text
    $names = @($request.PSObject.Properties | ForEach-Object { $_.Name })
    $deviceId = $request.deviceId
    $pattern = '^' + [regex]::Escape($ReviewedHardwareId) + '\\[A-Za-z0-9&]+$'
    if ($names.Count -ne 2 -or ($request.schema -isnot [int] -and $request.schema -isnot [long]) -or $request.schema -ne 1 -or
        $deviceId -isnot [string] -or $deviceId.Length -gt $MaxMsiDeviceIdCharacters -or $deviceId -notmatch $pattern) {
        throw 'MSI preflight requires the exact supported onboard device instance.'
    }
    return $deviceId
}

function Get-MsiCensusRows($Census, [string]$DeviceId) {
    $selected = $null
    $consumers = New-Object 'System.Collections.Generic.List[object]'
    foreach ($row in $Census) {
        $isTarget = [string]::Equals($row.Id, $DeviceId, [StringComparison]::OrdinalIgnoreCase)
        $isConsumer = $row.Service -eq $NetService
        if (-not $isTarget -and -not $isConsumer) { continue }
        $shown = ConvertTo-CensusRow $row 'PnP presence or problem state is unavailable.'
        if ($isTarget) { $selected = $shown }
        if ($isConsumer) { $consumers.Add($shown) }
    }
    if ($null -eq $selected -or $consumers.Count -gt $MaxServiceConsumers) {
        throw 'The exact target or bounded service census is unavailable.'
    }
    $consumers.Sort([Comparison[object]]{ param($left, $right) [string]::CompareOrdinal($left.deviceId, $right.deviceId) })
    return @{ Selected = $selected; Consumers = $consumers.ToArray() }
}

function Get-MsiPreflightEvidence([string]$RequestText) {
    $deviceId = Read-MsiPreflightRequest $RequestText
    Assert-NativeGetterContext 'The native read-only getter context is unavailable.'
    $census = Get-PnpCensus $MsiCensusTexts
    $rows = Get-MsiCensusRows $census $deviceId
    $censusText = ConvertTo-CensusText $census

    $driver = Get-CurrentDriver $deviceId $NetClassGuid $MsiDriverTexts
    $deviceKey = "$EnumKey\$deviceId"
    $driverKey = "$ClassKey\$($driver.driverKey)"
    $classKey = "$ClassKey\$NetClassGuid"
    if (-not (Test-Path -LiteralPath $classKey) -or -not (Test-Path -LiteralPath $ServiceKey)) {
        throw 'Required current driver/service configuration is unavailable.'
    }
    if ($driver.inf -cnotmatch '^oem[0-9]{1,24}\.inf$' -or $driver.version -notmatch '^[0-9]{1,5}(\.[0-9]{1,5}){3}$' -or
        @($driver.version.Split('.') | Where-Object { [int]$_ -gt 65535 }).Count -gt 0) {
        throw 'The current OEM driver state is unsupported.'
    }
    if (@($driver.hardwareIds | Where-Object { $_ -eq $ReviewedHardwareId }).Count -eq 0) {
        throw 'The current device lacks the exact reviewed subsystem and revision.'
    }
    $extensions = [ordered]@{
        device = Get-ExtensionEvidence $deviceKey
        driver = Get-ExtensionEvidence $driverKey
        class = Get-ExtensionEvidence $classKey
        globalCoInstallers = Read-RegistryList $CoDeviceInstallersKey $NetClassGuid
    }
    $service = [ordered]@{
        imagePath = Read-RegistryPath $ServiceKey 'ImagePath'
        start = Read-RegistryDword $ServiceKey 'Start'
        type = Read-RegistryDword $ServiceKey 'Type'
        group = Read-RegistryEvidence $ServiceKey 'Group' @('String')
        parameters = [ordered]@{
            drvOption = Read-RegistryDword "$ServiceKey\Parameters" 'DrvOption'
            drvMode = Read-RegistryDword "$ServiceKey\Parameters" 'DrvMode'
            dmaRemappingCompatible = Read-RegistryDword "$ServiceKey\Parameters" 'DmaRemappingCompatible'
        }
        eventLog = [ordered]@{
            eventMessageFile = Read-RegistryPath $EventLogKey 'EventMessageFile'
            typesSupported = Read-RegistryDword $EventLogKey 'TypesSupported'
        }
    }
    $dmaKey = "$deviceKey\Device Parameters\DMA Management"
    $hardwareParameters = [ordered]@{
        dmaRemappingSupported = Read-RegistryDword $dmaKey 'RemappingSupported'
        dmaRemappingFlags = Read-RegistryDword $dmaKey 'RemappingFlags'
    }
    $restore = Get-RestoreEligibilityOrUnavailable

    # Windows may change the device while it is read; the program repeats this evidence before any change.
    if ((ConvertTo-CensusText (Get-PnpCensus $MsiCensusTexts)) -cne $censusText) { throw 'The device census changed during preflight.' }

    $selected = $rows.Selected
    return [ordered]@{
        schema = 1
        observed = $true
        selected = [ordered]@{
            deviceId = $selected.deviceId; present = $selected.present; service = $selected.service
            problemCode = $selected.problemCode; classGuid = $driver.classGuid; driverKey = $driver.driverKey
            inf = $driver.inf; version = $driver.version; provider = $driver.provider; hardwareIds = $driver.hardwareIds
        }
        consumers = $rows.Consumers
        includesNonPresent = $true
        totalDeviceCount = $census.Count
        extensions = $extensions
        service = $service
        hardwareParameters = $hardwareParameters
        restore = $restore
        mutationAuthorized = $false
    }
}

try {
    $answer = Get-MsiPreflightEvidence $DriverRequestJson
} catch [Exception] {
    $answer = [ordered]@{
        schema = 1; observed = $false; selected = $null; consumers = @(); includesNonPresent = $false; totalDeviceCount = $null
        extensions = $null; service = $null; hardwareParameters = $null
        restore = [ordered]@{ state = 'unavailable'; frequencyMinutes = $null; latestCreatedAt = $null; creationTested = $false }
        mutationAuthorized = $false
    }
}
[Console]::Out.Write((ConvertTo-Json -InputObject $answer -Depth 12 -Compress))

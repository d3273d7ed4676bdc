$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
Import-Module -Name (Join-Path $PSHOME 'Modules/CimCmdlets/CimCmdlets.psd1') -ErrorAction Stop

$driverProperties = @('DeviceID', 'DriverDate', 'DriverVersion', 'DriverProviderName', 'InfName', 'IsSigned')
$driverRunspace = $null
$driverPipeline = $null
$driverAsync = $null
try {
    $driverRunspace = [RunspaceFactory]::CreateRunspace()
    $driverRunspace.Open()
    $driverPipeline = [PowerShell]::Create()
    $driverPipeline.Runspace = $driverRunspace
    [void]$driverPipeline.AddScript({
        param($ModulePath, $Properties)
        $ErrorActionPreference = 'Stop'
        Import-Module -Name $ModulePath -ErrorAction Stop
        Get-CimInstance -ClassName Win32_PnPSignedDriver -Property $Properties | Select-Object -Property $Properties
    }).AddArgument((Join-Path $PSHOME 'Modules/CimCmdlets/CimCmdlets.psd1')).AddArgument($driverProperties)
    $driverAsync = $driverPipeline.BeginInvoke()
} catch {
    if ($driverPipeline) { $driverPipeline.Dispose() }
    if ($driverRunspace) { $driverRunspace.Dispose() }
    $driverPipeline = $null
    $driverRunspace = $null
    $driverAsync = $null
}

try {
    $os = Get-CimInstance -ClassName Win32_OperatingSystem -Property Caption, BuildNumber
    $computer = Get-CimInstance -ClassName Win32_ComputerSystem -Property Manufacturer, Model
    $board = $null
    try {
        $board = Get-CimInstance -ClassName Win32_BaseBoard -Property Product, Manufacturer | Select-Object -First 1
    } catch {
        $board = $null
    }
    $processor = Get-CimInstance -ClassName Win32_Processor -Property Architecture | Select-Object -First 1
    $entities = @(Get-CimInstance -ClassName Win32_PnPEntity -Property PNPDeviceID, Name, PNPClass, Manufacturer, HardwareID, CompatibleID, Present, ConfigManagerErrorCode)

    $driverRows = @()
    if ($driverPipeline) {
        try {
            $collected = @($driverPipeline.EndInvoke($driverAsync))
            if (-not $driverPipeline.HadErrors) { $driverRows = $collected }
        } catch {
            $driverRows = @()
        }
    }
    if ($driverRows.Count -eq 0) {
        $driverRows = @(Get-CimInstance -ClassName Win32_PnPSignedDriver -Property $driverProperties)
    }
} finally {
    if ($driverPipeline) { $driverPipeline.Dispose() }
    if ($driverRunspace) { $driverRunspace.Dispose() }
}

$drivers = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([StringComparer]::OrdinalIgnoreCase)
foreach ($row in $driverRows) {
    if ($row.DeviceID) { $drivers[[string]$row.DeviceID] = $row }
}

function Get-BoardText($value) {
    if ($null -eq $board -or [string]::IsNullOrEmpty([string]$value)) { return $null }
    return [string]$value
}

$architecture = switch ([int]$processor.Architecture) {
    9 { 'x64' }
    12 { 'arm64' }
    0 { 'x86' }
    default { 'unknown' }
}

$devices = New-Object System.Collections.Generic.List[object]
foreach ($entity in $entities) {
    $id = [string]$entity.PNPDeviceID
    $name = [string]$entity.Name
    if ([string]::IsNullOrEmpty($name)) {
        if ($id -eq 'HTREE\ROOT\0') { $name = 'Windows device tree' } else { $name = 'Unknown device' }
    }
    $class = [string]$entity.PNPClass
    if ([string]::IsNullOrEmpty($class)) { $class = 'Other' }
    $row = $null
    if ($id -and $drivers.ContainsKey($id)) { $row = $drivers[$id] }
    $driverDate = $null
    $signed = $null
    if ($row) {
        if ($row.DriverDate) { $driverDate = ([datetime]$row.DriverDate).ToString('yyyy-MM-dd', [Globalization.CultureInfo]::InvariantCulture) }
        if ($null -ne $row.IsSigned) { $signed = [bool]$row.IsSigned }
    }
    $problem = 0
    if ($null -ne $entity.ConfigManagerErrorCode) { $problem = [uint32]$entity.ConfigManagerErrorCode }
    $devices.Add([ordered]@{
        id = $id
        name = $name
        class = $class
        manufacturer = [string]$entity.Manufacturer
        hardwareIds = @(foreach ($each in @($entity.HardwareID)) { if (-not [string]::IsNullOrEmpty($each)) { [string]$each } })
        compatibleIds = @(foreach ($each in @($entity.CompatibleID)) { if (-not [string]::IsNullOrEmpty($each)) { [string]$each } })
        driverVersion = if ($row) { $row.DriverVersion } else { $null }
        driverDate = $driverDate
        provider = if ($row) { $row.DriverProviderName } else { $null }
        inf = if ($row) { $row.InfName } else { $null }
        signed = $signed
        present = -not ($entity.Present -eq $false)
        problemCode = $problem
    })
}

$inventory = [ordered]@{
    machine = [ordered]@{
        manufacturer = [string]$computer.Manufacturer
        model = [string]$computer.Model
        baseboardProduct = Get-BoardText $board.Product
        baseboardManufacturer = Get-BoardText $board.Manufacturer
        os = [string]$os.Caption
        build = [uint32]$os.BuildNumber
        architecture = $architecture
    }
    devices = $devices.ToArray()
    scannedAt = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
}
[Console]::Out.Write((ConvertTo-Json -InputObject $inventory -Depth 6 -Compress))

# Windows as the machine root shows it, for the embedded scripts run under PowerShell 7 on Linux.
# The stand-in powershell.exe imports this module before the script it received. Each Windows-only
# command, CIM class, COM object, registry path and Windows Runtime type the scripts use answers
# here from the machine root's files, as Windows would; everything else is PowerShell's own.
# The module's own code calls .NET directly, never the commands it shadows.

$ErrorActionPreference = 'Stop'

# Only the modules the scripts use are loaded, and no others are looked for: a command lookup that
# misses would otherwise scan every module on the module path, which costs more than most scripts.
$global:PSModuleAutoLoadingPreference = 'None'
Microsoft.PowerShell.Core\Import-Module -Global -Name @(
    [IO.Path]::Combine($PSHOME, 'Modules', 'Microsoft.PowerShell.Utility', 'Microsoft.PowerShell.Utility.psd1'),
    [IO.Path]::Combine($PSHOME, 'Modules', 'Microsoft.PowerShell.Management', 'Microsoft.PowerShell.Management.psd1'))

$script:Root = $env:QUILLET_MACHINE_ROOT
if ([string]::IsNullOrEmpty($script:Root)) { throw 'The Windows shim needs QUILLET_MACHINE_ROOT.' }

# The machine root's files, and what a missing file or a missing field of it stands for.
$script:RecordDefaults = @{
    'machine.json' = $null
    'windows-update.json' = @{ services = @(); offers = @(); resultCode = 2 }
    'registry.json' = @{ keys = @{} }
    'restart.json' = @{ rebootRequired = $false; rebootRequiredBeforeInstallation = $false; installerBusy = $false }
    'network.json' = @{ hasProfile = $false; costType = 1; roaming = $false; overDataLimit = $false; connectivityLevel = 3 }
    # System Restore: its points (creation time in the DMTF form CIM gives) and whether CIM denies the listing.
    'restore-points.json' = @{ points = @(); listingDenied = $false }
    # Service states by service name.
    'services.json' = @{ winmgmt = 'Running' }
}

function Read-RootRecord([string]$Name) {
    $path = [IO.Path]::Combine($script:Root, $Name)
    $defaults = $script:RecordDefaults[$Name]
    if (-not [IO.File]::Exists($path)) {
        if ($null -eq $defaults) { throw "The machine file $path is missing." }
        return $defaults.Clone()
    }
    $record = [IO.File]::ReadAllText($path) | ConvertFrom-Json -AsHashtable
    if ($null -ne $defaults) {
        foreach ($field in $defaults.Keys) {
            if (-not $record.ContainsKey($field)) { $record[$field] = $defaults[$field] }
        }
    }
    return $record
}

# The device tree is the one large root file (tens of thousands of devices), so it is read straight
# into typed records and turned into CIM instances without a function call per device.
class RootDriver {
    [string]$version
    [string]$date
    [string]$provider
    [string]$inf
    [Nullable[bool]]$signed
}

class RootDevice {
    [string]$id
    [string]$name
    [string]$class
    [string]$manufacturer
    [string[]]$hardwareIds
    [string[]]$compatibleIds
    [Nullable[bool]]$present
    [uint32]$problemCode
    [RootDriver]$driver
}

class RootDeviceTree {
    [RootDevice[]]$devices
}

# Win32_PnPEntity and Win32_PnPSignedDriver as Get-CimInstance gives them: a text Windows does not
# report is $null, not empty.
class Win32PnPEntity {
    [string]$PNPDeviceID
    $Name
    $PNPClass
    $Manufacturer
    [string[]]$HardwareID
    [string[]]$CompatibleID
    $Present
    [uint32]$ConfigManagerErrorCode
}

class Win32PnPSignedDriver {
    [string]$DeviceID
    $DriverDate
    $DriverVersion
    $DriverProviderName
    $InfName
    $IsSigned
}

function Read-DeviceTree {
    $path = [IO.Path]::Combine($script:Root, 'devices.json')
    if (-not [IO.File]::Exists($path)) { return @() }
    $tree = [System.Text.Json.JsonSerializer]::Deserialize([IO.File]::ReadAllText($path), [RootDeviceTree])
    if ($null -eq $tree.devices) { return @() }
    return $tree.devices
}

# CIM classes: each answers its instances as Get-CimInstance gives them.
$script:CimClasses = @{
    Win32_OperatingSystem = {
        $machine = Read-RootRecord 'machine.json'
        [pscustomobject]@{ Caption = $machine.os; BuildNumber = [string]$machine.build }
    }
    Win32_ComputerSystem = {
        $machine = Read-RootRecord 'machine.json'
        [pscustomobject]@{ Manufacturer = $machine.manufacturer; Model = $machine.model }
    }
    Win32_BaseBoard = {
        $machine = Read-RootRecord 'machine.json'
        [pscustomobject]@{ Product = $machine.baseboardProduct; Manufacturer = $machine.baseboardManufacturer }
    }
    Win32_Processor = {
        $machine = Read-RootRecord 'machine.json'
        $architecture = if ($machine.ContainsKey('processorArchitecture')) { $machine.processorArchitecture } else { 9 }
        [pscustomobject]@{ Architecture = [uint16]$architecture }
    }
    Win32_PnPEntity = {
        foreach ($device in (Read-DeviceTree)) {
            $entity = [Win32PnPEntity]::new()
            $entity.PNPDeviceID = $device.id
            if ($device.name) { $entity.Name = $device.name }
            if ($device.class) { $entity.PNPClass = $device.class }
            if ($device.manufacturer) { $entity.Manufacturer = $device.manufacturer }
            $entity.HardwareID = $device.hardwareIds
            $entity.CompatibleID = $device.compatibleIds
            $entity.Present = $device.present
            $entity.ConfigManagerErrorCode = $device.problemCode
            $entity
        }
    }
    Win32_PnPSignedDriver = {
        foreach ($device in (Read-DeviceTree)) {
            $driver = $device.driver
            if ($null -eq $driver) { continue }
            $row = [Win32PnPSignedDriver]::new()
            $row.DeviceID = $device.id
            if ($driver.date) {
                $row.DriverDate = [datetime]::ParseExact($driver.date, 'yyyy-MM-dd', [Globalization.CultureInfo]::InvariantCulture)
            }
            $row.DriverVersion = $driver.version
            $row.DriverProviderName = $driver.provider
            $row.InfName = $driver.inf
            $row.IsSigned = $driver.signed
            $row
        }
    }
}

# System Restore's points, in the root/default namespace.
$script:NamespaceClasses = @{
    'root/default' = @{
        SystemRestore = {
            $state = Read-RootRecord 'restore-points.json'
            if ($state.listingDenied) { throw [UnauthorizedAccessException]::new('Access denied') }
            foreach ($point in $state.points) {
                [pscustomobject]@{
                    SequenceNumber = [uint32]$point.sequenceNumber
                    Description = [string]$point.description
                    CreationTime = [string]$point.creationTime
                    RestorePointType = [uint32]$point.restorePointType
                }
            }
        }
    }
}

function Get-CimInstance {
    param([string]$ClassName, [string[]]$Property, [string]$Namespace = 'root/cimv2', [string]$Query, [int]$OperationTimeoutSec)
    if ($Query) {
        if ($Query -notmatch '\bFROM\s+(\w+)') { throw "Invalid query $Query." }
        $ClassName = $Matches[1]
    }
    $class = if ($Namespace -eq 'root/cimv2') { $script:CimClasses[$ClassName] } else { $script:NamespaceClasses[$Namespace][$ClassName] }
    if ($null -eq $class) { throw "Invalid class $ClassName." }
    & $class
}

function Get-Service {
    param([string]$Name)
    $states = Read-RootRecord 'services.json'
    if (-not $states.ContainsKey($Name)) { throw "Cannot find any service with service name '$Name'." }
    [pscustomobject]@{ Name = $Name; Status = [string]$states[$Name] }
}

# The Application log's "System Restore" events: event 8194 for each point created.
function Get-WinEvent {
    param([hashtable]$FilterHashtable, [int]$MaxEvents)
    $since = [DateTimeOffset]::new([datetime]$FilterHashtable.StartTime).ToUnixTimeSeconds()
    $events = foreach ($point in (Read-RootRecord 'restore-points.json').points) {
        $created = [DateTimeOffset]::ParseExact(([string]$point.creationTime).Substring(0, 14), 'yyyyMMddHHmmss',
            [Globalization.CultureInfo]::InvariantCulture, [Globalization.DateTimeStyles]::AssumeUniversal)
        if ($created.ToUnixTimeSeconds() -ge $since) { [pscustomobject]@{ Id = 8194; TimeCreated = $created.UtcDateTime } }
    }
    $events = @($events | Select-Object -First $MaxEvents)
    if ($events.Count -eq 0) {
        $record = [Management.Automation.ErrorRecord]::new([Exception]::new('No events were found that match the specified selection criteria.'),
            'NoMatchingEventsFound,Microsoft.PowerShell.Commands.GetWinEventCommand', 'ObjectNotFound', $null)
        throw $record
    }
    $events
}

# Modules Windows has in the box, which the functions here stand for.
$script:WindowsModules = @('CimCmdlets')

function Import-Module {
    foreach ($argument in $args) {
        if ($argument -is [string] -and $script:WindowsModules -contains [IO.Path]::GetFileNameWithoutExtension($argument)) {
            return
        }
    }
    Microsoft.PowerShell.Core\Import-Module @args
}

function New-UpdateSearcher {
    $searcher = [pscustomobject]@{ Online = $true }
    $searcher | Add-Member -MemberType ScriptMethod -Name Search -Value {
        param([string]$Criteria)
        $state = Read-RootRecord 'windows-update.json'
        $updates = foreach ($offer in $state.offers) {
            $type = if ($offer.ContainsKey('type')) { $offer.type } else { 2 }
            [pscustomobject]@{
                Identity = [pscustomobject]@{ UpdateID = $offer.updateId; RevisionNumber = [int]$offer.revision }
                Title = [string]$offer.title
                DriverProvider = [string]$offer.driverProvider
                MaxDownloadSize = [decimal]$offer.maxDownloadSize
                DriverHardwareID = [string]$offer.driverHardwareId
                DriverClass = [string]$offer.driverClass
                Type = [int]$type
                IsInstalled = [bool]$offer.isInstalled
                IsHidden = [bool]$offer.isHidden
                BundledUpdates = [object[]]::new([int]$offer.bundledUpdateCount)
                InstallationBehavior = [pscustomobject]@{ CanRequestUserInput = [bool]$offer.canRequestUserInput }
                SupersededUpdateIDs = [string[]]@($offer.supersededUpdateIds)
            }
        }
        [pscustomobject]@{ ResultCode = [int]$state.resultCode; Updates = [object[]]@($updates) }
    }
    return $searcher
}

function New-UpdateSession {
    $session = [pscustomobject]@{ ClientApplicationID = $null }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateSearcher -Value { New-UpdateSearcher }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateInstaller -Value {
        $restart = Read-RootRecord 'restart.json'
        [pscustomobject]@{
            RebootRequiredBeforeInstallation = [bool]$restart.rebootRequiredBeforeInstallation
            IsBusy = [bool]$restart.installerBusy
        }
    }
    return $session
}

# COM objects by ProgID.
$script:ComObjects = @{
    'Microsoft.Update.Session' = { New-UpdateSession }
    'Microsoft.Update.SystemInfo' = {
        [pscustomobject]@{ RebootRequired = [bool](Read-RootRecord 'restart.json').rebootRequired }
    }
    'Schedule.Service' = { New-TaskService }
    'Microsoft.Update.ServiceManager' = {
        $services = foreach ($service in (Read-RootRecord 'windows-update.json').services) {
            [pscustomobject]@{
                ServiceID = $service.id
                IsDefaultAUService = [bool]$service.isDefaultAUService
                IsManaged = [bool]$service.isManaged
            }
        }
        [pscustomobject]@{ Services = [object[]]@($services) }
    }
}

# The Task Scheduler (Schedule.Service) over scheduled-tasks.json: each task's definition as the
# scripts read and write it, kept as a record so that a test can plant or edit a task.
$script:RecordDefaults['scheduled-tasks.json'] = @{ tasks = @{} }

function New-TaskCollection([scriptblock]$MakeItem) {
    $items = New-Object System.Collections.ArrayList
    # Piping the list would hand Add-Member its items, not the list.
    Add-Member -InputObject $items -MemberType NoteProperty -Name MakeItem -Value $MakeItem
    Add-Member -InputObject $items -MemberType ScriptMethod -Name Create -Value {
        param($Type)
        $item = & $this.MakeItem $Type
        [void]$this.Add($item)
        return $item
    }
    return ,$items
}

function New-TaskAction($Type) {
    [pscustomobject]@{ Type = [int]$Type; Path = $null; Arguments = $null; WorkingDirectory = $null }
}

function New-TaskTrigger($Type) {
    [pscustomobject]@{
        Type = [int]$Type; StartBoundary = $null; Enabled = $true
        Repetition = [pscustomobject]@{ Interval = $null; Duration = $null }
    }
}

function New-TaskDefinition {
    [pscustomobject]@{
        RegistrationInfo = [pscustomobject]@{ Description = $null }
        Principal = [pscustomobject]@{ UserId = $null; LogonType = 0; RunLevel = 0 }
        Actions = (New-TaskCollection { param($Type) New-TaskAction $Type })
        Triggers = (New-TaskCollection { param($Type) New-TaskTrigger $Type })
        Settings = [pscustomobject]@{
            Enabled = $true; StartWhenAvailable = $false; DisallowStartIfOnBatteries = $true
            StopIfGoingOnBatteries = $true; WakeToRun = $false; MultipleInstances = 0; ExecutionTimeLimit = 'PT72H'
        }
    }
}

function ConvertTo-TaskRecord($Definition) {
    @{
        description = $Definition.RegistrationInfo.Description
        principal = @{ userId = $Definition.Principal.UserId; logonType = [int]$Definition.Principal.LogonType
            runLevel = [int]$Definition.Principal.RunLevel }
        actions = @(foreach ($action in $Definition.Actions) {
            @{ type = [int]$action.Type; path = $action.Path; arguments = $action.Arguments
                workingDirectory = $action.WorkingDirectory }
        })
        triggers = @(foreach ($trigger in $Definition.Triggers) {
            @{ type = [int]$trigger.Type; startBoundary = $trigger.StartBoundary; enabled = [bool]$trigger.Enabled
                interval = $trigger.Repetition.Interval; duration = $trigger.Repetition.Duration }
        })
        settings = @{ enabled = [bool]$Definition.Settings.Enabled
            startWhenAvailable = [bool]$Definition.Settings.StartWhenAvailable
            disallowStartIfOnBatteries = [bool]$Definition.Settings.DisallowStartIfOnBatteries
            stopIfGoingOnBatteries = [bool]$Definition.Settings.StopIfGoingOnBatteries
            wakeToRun = [bool]$Definition.Settings.WakeToRun
            multipleInstances = [int]$Definition.Settings.MultipleInstances
            executionTimeLimit = $Definition.Settings.ExecutionTimeLimit }
    }
}

function ConvertFrom-TaskRecord($Record) {
    $definition = New-TaskDefinition
    $definition.RegistrationInfo.Description = $Record.description
    $definition.Principal.UserId = $Record.principal.userId
    $definition.Principal.LogonType = [int]$Record.principal.logonType
    $definition.Principal.RunLevel = [int]$Record.principal.runLevel
    foreach ($each in $Record.actions) {
        $action = $definition.Actions.Create($each.type)
        $action.Path = $each.path
        $action.Arguments = $each.arguments
        $action.WorkingDirectory = $each.workingDirectory
    }
    foreach ($each in $Record.triggers) {
        $trigger = $definition.Triggers.Create($each.type)
        $trigger.StartBoundary = $each.startBoundary
        $trigger.Enabled = [bool]$each.enabled
        $trigger.Repetition.Interval = $each.interval
        $trigger.Repetition.Duration = $each.duration
    }
    $settings = $Record.settings
    $definition.Settings.Enabled = [bool]$settings.enabled
    $definition.Settings.StartWhenAvailable = [bool]$settings.startWhenAvailable
    $definition.Settings.DisallowStartIfOnBatteries = [bool]$settings.disallowStartIfOnBatteries
    $definition.Settings.StopIfGoingOnBatteries = [bool]$settings.stopIfGoingOnBatteries
    $definition.Settings.WakeToRun = [bool]$settings.wakeToRun
    $definition.Settings.MultipleInstances = [int]$settings.multipleInstances
    $definition.Settings.ExecutionTimeLimit = $settings.executionTimeLimit
    return $definition
}

function Write-ScheduledTasks($Tasks) {
    $path = [IO.Path]::Combine($script:Root, 'scheduled-tasks.json')
    [IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject @{ tasks = $Tasks } -Depth 8))
}

function New-TaskFolder {
    $folder = [pscustomobject]@{ Path = '\' }
    $folder | Add-Member -MemberType ScriptMethod -Name GetTask -Value {
        param([string]$Name)
        $tasks = (Read-RootRecord 'scheduled-tasks.json').tasks
        if (-not $tasks.ContainsKey($Name)) {
            throw [IO.FileNotFoundException]::new('The system cannot find the file specified. (0x80070002)')
        }
        [pscustomobject]@{ Name = $Name; Definition = (ConvertFrom-TaskRecord $tasks[$Name]) }
    }
    $folder | Add-Member -MemberType ScriptMethod -Name RegisterTaskDefinition -Value {
        param([string]$Name, $Definition, $Flags, $User, $Password, $LogonType, $Sddl)
        if ($Flags -ne 6) { throw 'The shim registers tasks with TASK_CREATE_OR_UPDATE only.' }
        $tasks = (Read-RootRecord 'scheduled-tasks.json').tasks
        $tasks[$Name] = ConvertTo-TaskRecord $Definition
        Write-ScheduledTasks $tasks
        [pscustomobject]@{ Name = $Name }
    }
    $folder | Add-Member -MemberType ScriptMethod -Name DeleteTask -Value {
        param([string]$Name, $Flags)
        $tasks = (Read-RootRecord 'scheduled-tasks.json').tasks
        if (-not $tasks.ContainsKey($Name)) {
            throw [IO.FileNotFoundException]::new('The system cannot find the file specified. (0x80070002)')
        }
        $tasks.Remove($Name)
        Write-ScheduledTasks $tasks
    }
    return $folder
}

function New-TaskService {
    $machine = Read-RootRecord 'machine.json'
    $service = [pscustomobject]@{ Connected = $false; ConnectedUser = $machine.userName; ConnectedDomain = 'VELMORA-PC' }
    $service | Add-Member -MemberType ScriptMethod -Name Connect -Value { $this.Connected = $true }
    $service | Add-Member -MemberType ScriptMethod -Name GetFolder -Value {
        param([string]$Path)
        if (-not $this.Connected) { throw 'The Task Scheduler service is not connected.' }
        if ($Path -ne '\') { throw [IO.FileNotFoundException]::new('The system cannot find the file specified. (0x80070002)') }
        New-TaskFolder
    }
    $service | Add-Member -MemberType ScriptMethod -Name NewTask -Value { param($Flags) New-TaskDefinition }
    return $service
}

# Account names and SIDs: the machine's one user is known; every other name is not mapped.
function New-AccountIdentity([string]$Name) {
    $account = [pscustomobject]@{ Value = $Name }
    $account | Add-Member -MemberType ScriptMethod -Name Translate -Value {
        param($Type)
        $machine = Read-RootRecord 'machine.json'
        $user = $this.Value.Substring($this.Value.LastIndexOf('\') + 1)
        if ($user -ne $machine.userName) { throw "Some or all identity references could not be translated." }
        [pscustomobject]@{ Value = $machine.userSid }
    }
    return $account
}

$script:IdentityTypes = @{
    'System.Security.Principal.NTAccount' = { param($Name) New-AccountIdentity $Name }
    'System.Security.Principal.SecurityIdentifier' = { param($Sid) [pscustomobject]@{ Value = $Sid.ToUpperInvariant() } }
}

function New-Object {
    if ($args.Count -eq 2 -and $args[0] -is [string] -and $script:IdentityTypes.ContainsKey($args[0])) {
        return & $script:IdentityTypes[$args[0]] ([string]$args[1])
    }
    for ($at = 0; $at -lt $args.Count; $at++) {
        if ($args[$at] -is [string] -and $args[$at] -ieq '-ComObject' -and $at + 1 -lt $args.Count) {
            $factory = $script:ComObjects[[string]$args[$at + 1]]
            if ($null -eq $factory) { throw "Retrieving the COM class factory for $($args[$at + 1]) failed: Class not registered." }
            return & $factory
        }
    }
    # The cmdlet writes a collection as one object, so it must not be enumerated on its way out.
    $made = Microsoft.PowerShell.Utility\New-Object @args
    return ,$made
}

# The registry provider's drives, as full key names start.
$script:RegistryDrives = @{ 'HKLM:' = 'HKEY_LOCAL_MACHINE' }

function Get-RegistryName($arguments) {
    foreach ($argument in $arguments) {
        if ($argument -isnot [string]) { continue }
        foreach ($drive in $script:RegistryDrives.Keys) {
            if ($argument.StartsWith($drive, [StringComparison]::OrdinalIgnoreCase)) {
                return ($script:RegistryDrives[$drive] + '\' + $argument.Substring($drive.Length).Trim('\')).TrimEnd('\')
            }
        }
    }
    return $null
}

# Every key of the registry file and each key above it, by name in any letter case.
function Get-RegistryKeys {
    $keys = [System.Collections.Generic.Dictionary[string, object]]::new([StringComparer]::OrdinalIgnoreCase)
    $stored = (Read-RootRecord 'registry.json').keys
    foreach ($name in $stored.Keys) {
        $keys[$name] = $stored[$name]
        for ($parent = $name; $parent.Contains('\'); ) {
            $parent = $parent.Substring(0, $parent.LastIndexOf('\'))
            if (-not $keys.ContainsKey($parent)) { $keys[$parent] = @{} }
        }
    }
    return ,$keys
}

function New-RegistryKey([string]$Name, $Values) {
    $key = [pscustomobject]@{ Name = $Name; Values = $Values }
    $key | Add-Member -MemberType ScriptMethod -Name GetValueNames -Value { [string[]]@($this.Values.Keys) }
    $key | Add-Member -MemberType ScriptMethod -Name GetValueKind -Value {
        param([string]$ValueName)
        [string]$this.Values[$ValueName].kind
    }
    $key | Add-Member -MemberType ScriptMethod -Name GetValue -Value {
        param([string]$ValueName, $DefaultValue, $Options)
        $value = $this.Values[$ValueName]
        if ($null -eq $value) { return $DefaultValue }
        if ($value.ContainsKey('text')) { return $value.text }
        return $value.number
    }
    return $key
}

function Test-Path {
    $name = Get-RegistryName $args
    if ($null -eq $name) { return Microsoft.PowerShell.Management\Test-Path @args }
    (Get-RegistryKeys).ContainsKey($name)
}

function Get-Item {
    $name = Get-RegistryName $args
    if ($null -eq $name) { return Microsoft.PowerShell.Management\Get-Item @args }
    $keys = Get-RegistryKeys
    if (-not $keys.ContainsKey($name)) { throw "Cannot find path '$name' because it does not exist." }
    New-RegistryKey $name $keys[$name]
}

function Get-ChildItem {
    $name = Get-RegistryName $args
    if ($null -eq $name) { return Microsoft.PowerShell.Management\Get-ChildItem @args }
    $recurse = @($args | Where-Object { $_ -is [string] -and $_ -ieq '-Recurse' }).Count -gt 0
    $keys = Get-RegistryKeys
    if (-not $keys.ContainsKey($name)) { throw "Cannot find path '$name' because it does not exist." }
    foreach ($each in $keys.Keys) {
        if (-not $each.StartsWith($name + '\', [StringComparison]::OrdinalIgnoreCase)) { continue }
        if (-not $recurse -and $each.Substring($name.Length + 1).Contains('\')) { continue }
        New-RegistryKey $each $keys[$each]
    }
}

# Windows Runtime: the internet connection profile.
function Get-ConnectionProfile {
    $network = Read-RootRecord 'network.json'
    if (-not $network.hasProfile) { return $null }
    $connectionProfile = [pscustomobject]@{ Network = $network }
    $connectionProfile | Add-Member -MemberType ScriptMethod -Name GetConnectionCost -Value {
        [pscustomobject]@{
            NetworkCostType = [int]$this.Network.costType
            Roaming = [bool]$this.Network.roaming
            OverDataLimit = [bool]$this.Network.overDataLimit
        }
    }
    $connectionProfile | Add-Member -MemberType ScriptMethod -Name GetNetworkConnectivityLevel -Value {
        [int]$this.Network.connectivityLevel
    }
    return $connectionProfile
}

class WindowsShimNetworkInformation {
    static [object] GetInternetConnectionProfile() { return Get-ConnectionProfile }
}

# A new runspace sees what a Windows runspace would: this module in place of the in-box modules.
class WindowsShimRunspaceFactory {
    static [string] $ModulePath
    static [System.Management.Automation.Runspaces.Runspace] CreateRunspace() {
        $state = [System.Management.Automation.Runspaces.InitialSessionState]::CreateDefault()
        $state.ImportPSModule([string[]]@([WindowsShimRunspaceFactory]::ModulePath))
        return [System.Management.Automation.Runspaces.RunspaceFactory]::CreateRunspace($state)
    }
}

# Type names resolve through the process-wide accelerators; a runspace made above imports this
# module again and keeps the first module's types.
$accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')
if ($accelerators::Get['runspacefactory'].Name -ne 'WindowsShimRunspaceFactory') {
    [WindowsShimRunspaceFactory]::ModulePath = $PSCommandPath
    [void]$accelerators::Remove('runspacefactory')
    $accelerators::Add('runspacefactory', [WindowsShimRunspaceFactory])
    $accelerators::Add('Windows.Networking.Connectivity.NetworkInformation', [WindowsShimNetworkInformation])

    # The scripts name Windows Runtime types by assembly ("..., ContentType = WindowsRuntime"); an
    # empty assembly of that name lets the name resolve, and the accelerator above answers the calls.
    $winrtName = [System.Reflection.AssemblyName]::new('Windows.Networking.Connectivity')
    $winrt = [System.Reflection.Emit.AssemblyBuilder]::DefineDynamicAssembly($winrtName, 'Run')
    [void]$winrt.DefineDynamicModule($winrtName.Name).DefineType(
        'Windows.Networking.Connectivity.NetworkInformation', 'Public, Class, Abstract, Sealed').CreateType()
    [AppDomain]::CurrentDomain.add_AssemblyResolve({
        param($sender, $request)
        if ($request.Name.StartsWith('Windows.Networking.Connectivity,')) { return $winrt }
        return $null
    }.GetNewClosure())
}

Export-ModuleMember -Function Get-CimInstance, Get-Service, Get-WinEvent, Import-Module, New-Object, Test-Path, Get-Item, Get-ChildItem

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
    # Devices that Plug and Play stops listing after the first census of a run, as a device that is
    # removed while it is observed.
    'pnp-census.json' = @{ removedAfterFirstCensus = @() }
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
    [string]$service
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
        # The machine is a client edition (ProductType 1).
        [pscustomobject]@{ Caption = $machine.os; BuildNumber = [string]$machine.build; ProductType = [uint32]1 }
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
    # The machine has one fixed drive, so the one filter the scripts use (DeviceID='C:') is implied.
    param([string]$ClassName, [string[]]$Property, [string]$Namespace = 'root/cimv2', [string]$Query, [int]$OperationTimeoutSec, [string]$Filter)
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

# Get-PnpDevice without a presence filter: every device Plug and Play knows, present or not, with the
# properties the PnpDevice module adds (Problem is the configuration manager's problem code).
$script:PnpCensusCount = 0

function Get-PnpDevice {
    [CmdletBinding()]
    param()
    $removed = @((Read-RootRecord 'pnp-census.json').removedAfterFirstCensus)
    $script:PnpCensusCount++
    foreach ($device in (Read-DeviceTree)) {
        if ($script:PnpCensusCount -gt 1 -and $removed -contains $device.id) { continue }
        $class = $null
        if ($device.class) { $class = $device.class }
        $service = $null
        if ($device.service) { $service = $device.service }
        [pscustomobject]@{ InstanceId = $device.id; Class = $class; Service = $service; Present = $device.present
            Problem = $device.problemCode; FriendlyName = $device.name }
    }
}

# Modules Windows has in the box, which the functions here stand for.
$script:WindowsModules = @('CimCmdlets', 'PnpDevice')

function Import-Module {
    foreach ($argument in $args) {
        if ($argument -is [string] -and $script:WindowsModules -contains [IO.Path]::GetFileNameWithoutExtension($argument)) {
            return
        }
    }
    Microsoft.PowerShell.Core\Import-Module @args
}


# What Windows Update does to the machine, per offer of windows-update.json: a download marks it
# downloaded, an installation gives every present device it matches the offer's `installs` driver
# and marks it installed. Fault switches per offer: `downloadResultCode`, `installResultCode`,
# `installHResult`, `installRebootRequired` (the install asks for a restart, and Windows then
# reports one pending), `installThrows` (the call fails after the driver changed, as a lost
# connection to the service would) and `blockAfterInstall` (a C:\ file that becomes a folder once
# the driver changed, so that recording it fails).
function Write-RootRecord([string]$Name, $Record) {
    [IO.File]::WriteAllText([IO.Path]::Combine($script:Root, $Name), (ConvertTo-Json -InputObject $Record -Depth 20 -Compress))
}

function Get-OfferRecord([string]$Key) {
    $state = Read-RootRecord 'windows-update.json'
    foreach ($offer in $state.offers) {
        if (('wu:' + $offer.updateId + ':' + $offer.revision) -ieq $Key) { return @{ State = $state; Offer = $offer } }
    }
    throw "The update $Key is not offered."
}

# A search answers thousands of offers, so they are made in one loop, and their two script members
# go straight into each object's member table: Add-Member costs a cmdlet call per member.
$script:OfferIsDownloaded = { [bool](Get-OfferRecord $this.ShimKey).Offer.isDownloaded }
$script:OfferAcceptEula = {
    $found = Get-OfferRecord $this.ShimKey
    $found.Offer.eulaAccepted = $true
    Write-RootRecord 'windows-update.json' $found.State
    $this.EulaAccepted = $true
}

function New-OfferUpdates($Offers, [bool]$SkipInstalled) {
    foreach ($Offer in $Offers) {
        if ($SkipInstalled -and [bool]$Offer.isInstalled) { continue }
        $type = if ($Offer.ContainsKey('type')) { $Offer.type } else { 2 }
        $update = [pscustomobject]@{
            Identity = [pscustomobject]@{ UpdateID = $Offer.updateId; RevisionNumber = [int]$Offer.revision }
            Title = [string]$Offer.title
            DriverProvider = [string]$Offer.driverProvider
            MaxDownloadSize = [decimal]$Offer.maxDownloadSize
            DriverHardwareID = [string]$Offer.driverHardwareId
            DriverClass = [string]$Offer.driverClass
            Type = [int]$type
            IsInstalled = [bool]$Offer.isInstalled
            IsHidden = [bool]$Offer.isHidden
            BundledUpdates = [object[]]::new([int]$Offer.bundledUpdateCount)
            InstallationBehavior = [pscustomobject]@{ CanRequestUserInput = [bool]$Offer.canRequestUserInput }
            SupersededUpdateIDs = [string[]]@($Offer.supersededUpdateIds)
            EulaAccepted = if ($Offer.ContainsKey('eulaAccepted')) { [bool]$Offer.eulaAccepted } else { $true }
            EulaText = [string]$Offer.eulaText
            ShimKey = 'wu:' + $Offer.updateId + ':' + $Offer.revision
        }
        $update.PSObject.Members.Add([psscriptproperty]::new('IsDownloaded', $script:OfferIsDownloaded))
        $update.PSObject.Members.Add([psscriptmethod]::new('AcceptEula', $script:OfferAcceptEula))
        $update
    }
}

function New-UpdateSearcher {
    $searcher = [pscustomobject]@{ Online = $true }
    $searcher | Add-Member -MemberType ScriptMethod -Name Search -Value {
        param([string]$Criteria)
        $state = Read-RootRecord 'windows-update.json'
        $updates = New-OfferUpdates $state.offers ($Criteria -match 'IsInstalled=0')
        [pscustomobject]@{ ResultCode = [int]$state.resultCode; Updates = [object[]]@($updates) }
    }
    return $searcher
}

function New-OperationResult([int]$Code, [int]$HResult, [bool]$Reboot) {
    $result = [pscustomobject]@{ ResultCode = $Code; HResult = $HResult; RebootRequired = $Reboot }
    $result | Add-Member -MemberType ScriptMethod -Name GetUpdateResult -Value {
        param($Index)
        [pscustomobject]@{ ResultCode = $this.ResultCode; HResult = $this.HResult; RebootRequired = $this.RebootRequired }
    }
    return $result
}

function Get-OfferSwitch($Offer, [string]$Name, $Default) {
    if ($Offer.ContainsKey($Name)) { return $Offer[$Name] }
    return $Default
}

function Install-OfferDriver($Offer) {
    $path = [IO.Path]::Combine($script:Root, 'devices.json')
    $tree = [IO.File]::ReadAllText($path) | ConvertFrom-Json -AsHashtable
    $target = [string]$Offer.driverHardwareId
    foreach ($device in $tree.devices) {
        if ($device.present -eq $false) { continue }
        $ids = @($device.hardwareIds) + @($device.compatibleIds)
        if (@($ids | Where-Object { [string]$_ -ieq $target }).Count -eq 0) { continue }
        $driver = if ($null -ne $device.driver) { $device.driver } else { @{} }
        foreach ($field in $Offer.installs.Keys) { if ($field -ne 'problemCode') { $driver[$field] = $Offer.installs[$field] } }
        $device.driver = $driver
        $device.problemCode = [uint32](Get-OfferSwitch $Offer.installs 'problemCode' 0)
    }
    Write-RootRecord 'devices.json' $tree
}

function New-UpdateSession {
    $session = [pscustomobject]@{ ClientApplicationID = $null }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateSearcher -Value { New-UpdateSearcher }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateDownloader -Value {
        $downloader = [pscustomobject]@{ Updates = $null; IsForced = $false }
        $downloader | Add-Member -MemberType ScriptMethod -Name Download -Value {
            $found = Get-OfferRecord $this.Updates[0].ShimKey
            $code = [int](Get-OfferSwitch $found.Offer 'downloadResultCode' 2)
            if ($code -eq 2) {
                $found.Offer.isDownloaded = $true
                Write-RootRecord 'windows-update.json' $found.State
            }
            New-OperationResult $code ($(if ($code -eq 2) { 0 } else { -2145107924 })) $false
        }
        return $downloader
    }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateInstaller -Value {
        $restart = Read-RootRecord 'restart.json'
        $installer = [pscustomobject]@{
            RebootRequiredBeforeInstallation = [bool]$restart.rebootRequiredBeforeInstallation
            IsBusy = [bool]$restart.installerBusy
            Updates = $null; IsForced = $false; AllowSourcePrompts = $true
        }
        $installer | Add-Member -MemberType ScriptMethod -Name Install -Value {
            $found = Get-OfferRecord $this.Updates[0].ShimKey
            $offer = $found.Offer
            $code = [int](Get-OfferSwitch $offer 'installResultCode' 2)
            $reboot = [bool](Get-OfferSwitch $offer 'installRebootRequired' $false)
            if ($code -eq 2) {
                Install-OfferDriver $offer
                $offer.isInstalled = $true
                Write-RootRecord 'windows-update.json' $found.State
                if ($reboot) {
                    $restart = Read-RootRecord 'restart.json'
                    $restart.rebootRequired = $true
                    Write-RootRecord 'restart.json' $restart
                }
                $blocked = [string](Get-OfferSwitch $offer 'blockAfterInstall' '')
                if ($blocked) {
                    $native = (Microsoft.PowerShell.Management\Get-Item -LiteralPath $blocked -Force).FullName
                    [IO.File]::Delete($native)
                    [void][IO.Directory]::CreateDirectory($native)
                }
                if ([bool](Get-OfferSwitch $offer 'installThrows' $false)) {
                    throw 'Exception from HRESULT: 0x8024001E'
                }
            }
            New-OperationResult $code ([int](Get-OfferSwitch $offer 'installHResult' 0)) $reboot
        }
        return $installer
    }
    return $session
}

# COM objects by ProgID.
$script:ComObjects = @{
    'Microsoft.Update.Session' = { New-UpdateSession }
    'Microsoft.Update.SystemInfo' = {
        [pscustomobject]@{ RebootRequired = [bool](Read-RootRecord 'restart.json').rebootRequired }
    }
    'Microsoft.Update.UpdateColl' = { $collection = New-Object System.Collections.ArrayList; return ,$collection }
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

# The system drive's free space, from disk.json.
$script:RecordDefaults['disk.json'] = @{ freeBytes = 1099511627776 }
$script:CimClasses['Win32_LogicalDisk'] = {
    [pscustomobject]@{ DeviceID = 'C:'; FreeSpace = [uint64](Read-RootRecord 'disk.json').freeBytes }
}

# The process runs elevated, as the protected workers do.
function whoami.exe {
    '"Group Name","Type","SID","Attributes"'
    '"BUILTIN\Administrators","Alias","S-1-5-32-544","Mandatory group, Enabled by default, Enabled group, Group owner"'
    '"BUILTIN\Users","Alias","S-1-5-32-545","Mandatory group, Enabled by default, Enabled group"'
}

# pnputil /export-driver copies a published package: every file of its Driver Store folder when
# driver-store.json stages it there, as Windows exports the whole package, and otherwise the INF of
# the INF folder alone; a name not published there fails as Windows does.
function pnputil.exe {
    if ($args.Count -ne 3 -or $args[0] -ne '/export-driver') { $global:LASTEXITCODE = 87; return }
    $published = [string]$args[1]
    $target = [string]$args[2]
    $source = [IO.Path]::Combine($script:Root, 'drive_c', 'Windows', 'INF', $published)
    if (-not [IO.File]::Exists($source)) {
        'Failed to export driver package: The system cannot find the file specified.'
        $global:LASTEXITCODE = 2
        return
    }
    $staged = $null
    if ([IO.File]::Exists([IO.Path]::Combine($script:Root, 'driver-store.json'))) {
        $staged = @((Read-RootRecord 'driver-store.json').packages | Where-Object { [string]$_.publishedName -ieq $published })[0]
    }
    if ($null -eq $staged) {
        [IO.File]::Copy($source, [IO.Path]::Combine($target, $published))
    } else {
        $package = [IO.Path]::Combine($script:Root, 'drive_c', 'Windows', 'System32', 'DriverStore', 'FileRepository', [string]$staged.folder)
        foreach ($file in [IO.Directory]::GetFiles($package, '*', [IO.SearchOption]::AllDirectories)) {
            $copy = [IO.Path]::Combine($target, [IO.Path]::GetRelativePath($package, $file))
            [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($copy))
            [IO.File]::Copy($file, $copy)
        }
    }
    'Exported driver package.'
    $global:LASTEXITCODE = 0
}

# System Restore points (restore-points.json): listing and creation. `refuseCreation` "frequency"
# answers Checkpoint-Computer with the frequency warning; "silent" reports success and creates
# nothing. CreateRestorePoint, which Windows throttles without saying so, answers success and
# creates nothing under either, and answers `createReturnValue` without creating when it is set.
function Get-ComputerRestorePoint {
    foreach ($point in @((Read-RootRecord 'restore-points.json').points)) {
        [pscustomobject]@{ SequenceNumber = [uint32]$point.sequenceNumber; Description = [string]$point.description
            CreationTime = [string]$point.creationTime; RestorePointType = [uint32]$point.restorePointType }
    }
}

function Checkpoint-Computer {
    [CmdletBinding()]
    param([string]$Description, [string]$RestorePointType)
    $state = Read-RootRecord 'restore-points.json'
    $refusal = if ($state.ContainsKey('refuseCreation')) { [string]$state.refuseCreation } else { '' }
    if ($refusal -eq 'frequency') {
        $warning = 'A new system restore point cannot be created because one has already been created within the past 1440 minutes.'
        # A caller that stops on warnings gets the stop, as the cmdlet's own warning gives it.
        if ($WarningPreference -eq 'Stop') { throw [Management.Automation.ActionPreferenceStopException]::new($warning) }
        Write-Warning $warning
        return
    }
    if ($refusal -eq 'silent') { return }
    $types = @{ APPLICATION_INSTALL = 0; APPLICATION_UNINSTALL = 1; DEVICE_DRIVER_INSTALL = 10; MODIFY_SETTINGS = 12 }
    Add-RestorePoint $state $Description $types[$RestorePointType]
}

function Add-RestorePoint($State, [string]$Description, [int]$Type) {
    $next = 1
    foreach ($point in @($State.points)) { if ([int]$point.sequenceNumber -ge $next) { $next = [int]$point.sequenceNumber + 1 } }
    $State.points = @($State.points) + @(@{ sequenceNumber = $next; description = $Description
        creationTime = [DateTime]::UtcNow.ToString('yyyyMMddHHmmss') + '.000000+000'; restorePointType = $Type })
    Write-RootRecord 'restore-points.json' $State
}

function Invoke-CimMethod {
    param([string]$Namespace, [string]$ClassName, [string]$MethodName, [hashtable]$Arguments)
    if ($Namespace -ne 'root/default' -or $ClassName -ne 'SystemRestore' -or $MethodName -ne 'CreateRestorePoint') {
        throw "Invalid method $ClassName.$MethodName."
    }
    $state = Read-RootRecord 'restore-points.json'
    if ($state.ContainsKey('createReturnValue')) { return [pscustomobject]@{ ReturnValue = [uint32]$state.createReturnValue } }
    if (-not $state.ContainsKey('refuseCreation')) { Add-RestorePoint $state ([string]$Arguments.Description) ([int]$Arguments.RestorePointType) }
    [pscustomobject]@{ ReturnValue = [uint32]0 }
}

# The C: drive is the folder drive_c of the machine root; file cmdlets reach it through this drive and
# answer its native paths, which is what .NET calls then take.
$script:DriveC = [IO.Path]::Combine($script:Root, 'drive_c')
if (-not (Microsoft.PowerShell.Management\Get-PSDrive -Name C -ErrorAction SilentlyContinue)) {
    [void](Microsoft.PowerShell.Management\New-PSDrive -Name C -PSProvider FileSystem -Root $script:DriveC -Scope Global)
}

# Object security: the owners and access lists of files and folders on drive C, in
# object-security.json, the layout the program's own platform layer reads (docs/architecture.md):
# by Windows path, matched ignoring case, the owner SID, whether the list is protected from
# inheritance and the DACL's entries in order (type 0 allow or 1 deny, the ACE flags, the access
# mask, the SID). An object without an entry inherits from its nearest ancestor with one, level by
# level; without the file the machine has Windows' defaults.
$script:AceObjectInherit = 0x1
$script:AceContainerInherit = 0x2
$script:AceNoPropagateInherit = 0x4
$script:AceInheritOnly = 0x8
$script:AceInherited = 0x10
$script:CreatorOwnerSid = 'S-1-3-0'
$script:EveryoneSid = 'S-1-1-0'
$script:FileAllAccess = 2032127

function New-AceRecord([int]$Type, [int]$Flags, [int64]$Mask, [string]$Sid) {
    @{ type = $Type; flags = $Flags; mask = $Mask; sid = $Sid }
}

# Windows' own security of drive C, the same model as default_object_security of the platform layer.
function Get-DefaultObjectSecurity {
    $inherit = $script:AceObjectInherit -bor $script:AceContainerInherit
    $trustedInstaller = 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464'
    $installerFolder = {
        @{ owner = $trustedInstaller; protected = $false; access = @(
            New-AceRecord 0 $script:AceContainerInherit $script:FileAllAccess $trustedInstaller
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-18'
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-32-544'
            New-AceRecord 0 $inherit 1179817 'S-1-5-32-545'
            New-AceRecord 0 ($inherit -bor $script:AceInheritOnly) 268435456 $script:CreatorOwnerSid
            New-AceRecord 0 $inherit 1179817 'S-1-15-2-1') }
    }
    @{
        'C:\' = @{ owner = 'S-1-5-18'; protected = $false; access = @(
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-18'
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-32-544'
            New-AceRecord 0 $inherit 1179817 'S-1-5-32-545'
            New-AceRecord 0 0 4 'S-1-5-11'
            New-AceRecord 0 ($inherit -bor $script:AceInheritOnly) 1245631 'S-1-5-11') }
        'C:\Program Files' = & $installerFolder
        'C:\Program Files (x86)' = & $installerFolder
        'C:\Windows' = & $installerFolder
        'C:\ProgramData' = @{ owner = 'S-1-5-18'; protected = $false; access = @(
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-18'
            New-AceRecord 0 $inherit $script:FileAllAccess 'S-1-5-32-544'
            New-AceRecord 0 $inherit 1179817 'S-1-5-32-545'
            New-AceRecord 0 $script:AceContainerInherit 6 'S-1-5-32-545') }
    }
}

function Read-ObjectSecurityStore {
    $path = [IO.Path]::Combine($script:Root, 'object-security.json')
    if (-not [IO.File]::Exists($path)) { return @{ objects = (Get-DefaultObjectSecurity) } }
    $store = [IO.File]::ReadAllText($path) | ConvertFrom-Json -AsHashtable
    if (-not $store.ContainsKey('objects')) { $store.objects = @{} }
    return $store
}

# The key of a path's entry, matched ignoring case as Windows compares paths.
function Find-SecurityKey($Objects, [string]$WindowsPath) {
    foreach ($key in @($Objects.Keys)) {
        $name = if ($key.StartsWith('\\?\')) { $key.Substring(4) } else { $key }
        if ([string]::Equals($name, $WindowsPath, [StringComparison]::OrdinalIgnoreCase)) { return $key }
    }
    return $null
}

function ConvertTo-WindowsPath([string]$Path) {
    if ($Path.StartsWith($script:DriveC, [StringComparison]::Ordinal)) {
        $Path = 'C:' + $Path.Substring($script:DriveC.Length).Replace('/', '\')
    }
    if ($Path -notmatch '^[A-Za-z]:') { throw "The path $Path is not on a drive of this machine." }
    if ($Path.Length -eq 2) { $Path += '\' }
    if ($Path.Length -gt 3) { $Path = $Path.TrimEnd('\') }
    return $Path.Substring(0, 1).ToUpperInvariant() + $Path.Substring(1)
}

# What a child of an object with $Parent takes from it when it is made: container-inherit entries
# pass to folders, object-inherit entries to files, and CREATOR OWNER becomes the parent's owner.
function Get-InheritedSecurity($Parent, [bool]$ChildIsFolder) {
    $access = [Collections.Generic.List[object]]::new()
    foreach ($ace in @($Parent.access)) {
        if ($null -eq $ace) { continue }
        $flags = [int]$ace.flags
        $sid = [string]$ace.sid
        $effective = if ($sid -eq $script:CreatorOwnerSid -and $null -ne $Parent.owner) { [string]$Parent.owner } else { $sid }
        if (-not $ChildIsFolder) {
            if ($flags -band $script:AceObjectInherit) { $access.Add((New-AceRecord $ace.type $script:AceInherited $ace.mask $effective)) }
            continue
        }
        $passedOn = 0
        if (-not ($flags -band $script:AceNoPropagateInherit)) { $passedOn = $flags -band ($script:AceObjectInherit -bor $script:AceContainerInherit) }
        if ($flags -band $script:AceContainerInherit) {
            if ($sid -eq $script:CreatorOwnerSid) {
                # The creator's copy applies to the child alone; the entry itself passes on unchanged.
                $access.Add((New-AceRecord $ace.type $script:AceInherited $ace.mask $effective))
                if ($passedOn) { $access.Add((New-AceRecord $ace.type ($passedOn -bor $script:AceInheritOnly -bor $script:AceInherited) $ace.mask $sid)) }
            } else {
                $access.Add((New-AceRecord $ace.type ($passedOn -bor $script:AceInherited) $ace.mask $sid))
            }
        } elseif ($passedOn) {
            # An object-inherit entry passes through a folder to the files below without applying to it.
            $access.Add((New-AceRecord $ace.type ($passedOn -bor $script:AceInheritOnly -bor $script:AceInherited) $ace.mask $sid))
        }
    }
    $inheritedAccess = if ($null -eq $Parent.access) { $null } else { $access.ToArray() }
    return @{ owner = $Parent.owner; protected = $false; access = $inheritedAccess }
}

# An object's descriptor: its own entry, or what it inherits level by level from its nearest
# ancestor with one; with none on the way up to the drive root it has no owner and no list.
function Get-SecurityRecord([string]$NativePath) {
    $objects = (Read-ObjectSecurityStore).objects
    $path = ConvertTo-WindowsPath $NativePath
    $levels = [Collections.Generic.List[string]]::new()
    $levels.Add($path.Substring(0, 3))
    for ($at = 3; $at -lt $path.Length; $at = $next + 1) {
        $next = $path.IndexOf('\', $at)
        if ($next -lt 0) { $next = $path.Length }
        $levels.Add($path.Substring(0, $next))
    }
    $level = $levels.Count - 1
    $key = $null
    while ($level -ge 0) {
        $key = Find-SecurityKey $objects $levels[$level]
        if ($null -ne $key) { break }
        $level--
    }
    if ($null -eq $key) { return @{ owner = $null; protected = $false; access = $null } }
    $entry = $objects[$key]
    $security = @{ owner = $entry['owner']; protected = [bool]$entry['protected']; access = $entry['access'] }
    for ($level++; $level -lt $levels.Count; $level++) {
        $security = Get-InheritedSecurity $security ($level -lt $levels.Count - 1 -or [IO.Directory]::Exists($NativePath))
    }
    return $security
}

function Save-ObjectSecurity([string]$NativePath, $Record) {
    $store = Read-ObjectSecurityStore
    $path = ConvertTo-WindowsPath $NativePath
    $existing = Find-SecurityKey $store.objects $path
    if ($null -ne $existing) { $store.objects.Remove($existing) }
    $store.objects[$path] = $Record
    # Replaced whole, as the platform layer's atomic writer does, so that no reader sees half a model.
    $file = [IO.Path]::Combine($script:Root, 'object-security.json')
    $temporary = [IO.Path]::Combine($script:Root, [Guid]::NewGuid().ToString() + '.tmp')
    [IO.File]::WriteAllText($temporary, (ConvertTo-Json -InputObject $store -Depth 6 -Compress))
    [IO.File]::Move($temporary, $file, $true)
}

# The .NET view of one entry: FileSystemAccessRule's inheritance flags (ContainerInherit 1,
# ObjectInherit 2) and propagation flags (NoPropagateInherit 1, InheritOnly 2) from the ACE flags.
function ConvertTo-AccessRule($Ace) {
    $flags = [int]$Ace.flags
    $inheritance = 0
    if ($flags -band $script:AceContainerInherit) { $inheritance += 1 }
    if ($flags -band $script:AceObjectInherit) { $inheritance += 2 }
    $propagation = 0
    if ($flags -band $script:AceNoPropagateInherit) { $propagation += 1 }
    if ($flags -band $script:AceInheritOnly) { $propagation += 2 }
    # The mask is an unsigned 32-bit number; FileSystemRights holds its bits as a signed one.
    $mask = [int64]$Ace.mask
    if ($mask -ge 2147483648) { $mask -= 4294967296 }
    [pscustomobject]@{
        IdentityReference = [pscustomobject]@{ Value = [string]$Ace.sid }
        FileSystemRights = [System.Security.AccessControl.FileSystemRights][int]$mask
        InheritanceFlags = [System.Security.AccessControl.InheritanceFlags]$inheritance
        PropagationFlags = [System.Security.AccessControl.PropagationFlags]$propagation
        AccessControlType = if ([int]$Ace.type -eq 1) { [System.Security.AccessControl.AccessControlType]::Deny } else { [System.Security.AccessControl.AccessControlType]::Allow }
        IsInherited = [bool]($flags -band $script:AceInherited)
    }
}

function ConvertFrom-AccessRule($Rule) {
    $flags = 0
    if ([int]$Rule.InheritanceFlags -band 1) { $flags = $flags -bor $script:AceContainerInherit }
    if ([int]$Rule.InheritanceFlags -band 2) { $flags = $flags -bor $script:AceObjectInherit }
    if ($flags -ne 0) {
        if ([int]$Rule.PropagationFlags -band 1) { $flags = $flags -bor $script:AceNoPropagateInherit }
        if ([int]$Rule.PropagationFlags -band 2) { $flags = $flags -bor $script:AceInheritOnly }
    }
    $type = if ([string]$Rule.AccessControlType -eq 'Deny') { 1 } else { 0 }
    return New-AceRecord $type $flags ([int64]([int]$Rule.FileSystemRights) -band 4294967295) $Rule.IdentityReference.Value
}

function New-ObjectSecurity($Record) {
    $security = [pscustomobject]@{ Record = $Record }
    $security | Add-Member -MemberType ScriptProperty -Name AreAccessRulesProtected -Value { [bool]$this.Record.protected }
    $security | Add-Member -MemberType ScriptMethod -Name GetOwner -Value {
        param($Type)
        if ($null -eq $this.Record.owner) { return $null }
        [pscustomobject]@{ Value = $this.Record.owner }
    }
    $security | Add-Member -MemberType ScriptMethod -Name SetOwner -Value { param($Identity) $this.Record.owner = $Identity.Value }
    $security | Add-Member -MemberType ScriptMethod -Name SetAccessRuleProtection -Value {
        param($Protected, $PreserveInheritance)
        $this.Record.protected = [bool]$Protected
        if (-not $Protected) { return }
        $kept = foreach ($ace in @($this.Record.access)) {
            if ($null -eq $ace) { continue }
            if (-not ([int]$ace.flags -band $script:AceInherited)) { $ace }
            elseif ($PreserveInheritance) { New-AceRecord $ace.type ([int]$ace.flags -band (-bnot $script:AceInherited)) $ace.mask $ace.sid }
        }
        $this.Record.access = @($kept)
    }
    $security | Add-Member -MemberType ScriptMethod -Name AddAccessRule -Value {
        param($Rule)
        $this.Record.access = @(@($this.Record.access) | Where-Object { $null -ne $_ }) + @(ConvertFrom-AccessRule $Rule)
    }
    $security | Add-Member -MemberType ScriptMethod -Name GetAccessRules -Value {
        param($Explicit, $Inherited, $Type)
        # .NET shows a missing list as Everyone's full control, which is what Windows grants then.
        if ($null -eq $this.Record.access) {
            return ConvertTo-AccessRule (New-AceRecord 0 ($script:AceObjectInherit -bor $script:AceContainerInherit) $script:FileAllAccess $script:EveryoneSid)
        }
        foreach ($ace in @($this.Record.access)) {
            if ($null -eq $ace -or [int]$ace.type -gt 1) { continue }
            $isInherited = [bool]([int]$ace.flags -band $script:AceInherited)
            if (($isInherited -and $Inherited) -or (-not $isInherited -and $Explicit)) { ConvertTo-AccessRule $ace }
        }
    }
    return $security
}

function Get-Acl {
    param([string]$LiteralPath, [string]$Path)
    $target = if ($LiteralPath) { $LiteralPath } else { $Path }
    $native = (Microsoft.PowerShell.Management\Get-Item -LiteralPath $target -Force).FullName
    return New-ObjectSecurity (Get-SecurityRecord $native)
}

# A folder created together with its access list, as DirectoryInfo.Create(DirectorySecurity) does:
# the list given, followed by what the parent passes on unless the list is protected; the creator,
# an elevated administrator, owns it unless the list names an owner.
function New-DirectoryInfo([string]$Path) {
    $folder = [IO.DirectoryInfo]::new($Path)
    $folder | Add-Member -Force -MemberType ScriptMethod -Name Create -Value {
        param($Security)
        if ($this.Exists) { return }
        $this.Refresh()
        [void][IO.Directory]::CreateDirectory($this.FullName)
        if ($null -eq $Security) { return }
        $record = $Security.Record
        $access = @(@($record.access) | Where-Object { $null -ne $_ })
        if (-not $record.protected) {
            $inherited = Get-InheritedSecurity (Get-SecurityRecord ([IO.Path]::GetDirectoryName($this.FullName))) $true
            $access += @(@($inherited.access) | Where-Object { $null -ne $_ })
        }
        $owner = if ($null -eq $record.owner) { 'S-1-5-32-544' } else { $record.owner }
        Save-ObjectSecurity $this.FullName @{ owner = $owner; protected = [bool]$record.protected; access = $access }
    }
    return $folder
}

$script:SecurityTypes = @{
    'System.Security.AccessControl.DirectorySecurity' = { New-ObjectSecurity @{ owner = $null; protected = $false; access = @() } }
    'System.Security.AccessControl.FileSystemAccessRule' = {
        param($Identity, $Rights, $Inheritance, $Propagation, $Type)
        ConvertTo-AccessRule (ConvertFrom-AccessRule ([pscustomobject]@{
            IdentityReference = $Identity; FileSystemRights = [System.Security.AccessControl.FileSystemRights]$Rights
            InheritanceFlags = [System.Security.AccessControl.InheritanceFlags]$Inheritance
            PropagationFlags = [System.Security.AccessControl.PropagationFlags]$Propagation
            AccessControlType = [System.Security.AccessControl.AccessControlType]$Type }))
    }
    'System.IO.DirectoryInfo' = { param($Path) New-DirectoryInfo $Path }
}

function New-Object {
    if ($args.Count -ge 1 -and $args[0] -is [string] -and $script:SecurityTypes.ContainsKey($args[0])) {
        # Assigned, not answered by an if statement, so that one argument stays a list to splat.
        $arguments = @()
        if ($args.Count -ge 2) { $arguments = @($args[1]) }
        $made = & $script:SecurityTypes[$args[0]] @arguments
        return ,$made
    }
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
        # A string list is stored as its entries joined by NUL, the bytes of REG_MULTI_SZ without the end.
        if ($value.kind -eq 'MultiString') {
            if ([string]::IsNullOrEmpty($value.text)) { return [string[]]@() }
            return [string[]]$value.text.Split([char]0)
        }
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
    # Emitting it is dear and few scripts name it, so it is made on the first lookup.
    $winrt = @{ Assembly = $null }
    [AppDomain]::CurrentDomain.add_AssemblyResolve({
        param($sender, $request)
        if (-not $request.Name.StartsWith('Windows.Networking.Connectivity,')) { return $null }
        if ($null -eq $winrt.Assembly) {
            $winrtName = [System.Reflection.AssemblyName]::new('Windows.Networking.Connectivity')
            $assembly = [System.Reflection.Emit.AssemblyBuilder]::DefineDynamicAssembly($winrtName, 'Run')
            [void]$assembly.DefineDynamicModule($winrtName.Name).DefineType(
                'Windows.Networking.Connectivity.NetworkInformation', 'Public, Class, Abstract, Sealed').CreateType()
            $winrt.Assembly = $assembly
        }
        return $winrt.Assembly
    }.GetNewClosure())
}

# The scripts run in Windows PowerShell, whose edition is Desktop.
$PSVersionTable['PSEdition'] = 'Desktop'

Export-ModuleMember -Function Get-CimInstance, Get-PnpDevice, Get-Service, Get-WinEvent, Import-Module, New-Object, Test-Path, Get-Item, Get-ChildItem, Get-Acl, whoami.exe, pnputil.exe, Get-ComputerRestorePoint, Checkpoint-Computer, Invoke-CimMethod

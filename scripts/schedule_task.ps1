$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

# The per-user task that starts the installed executable for one background due check. A task
# under the reserved name that is not exactly this application's own is never changed or deleted.
$marker = 'Harnel v1: read-only scheduled source check. Never downloads, installs or restarts.'
$scheduledArgument = '--scheduled-scan'
$legacyExecutable = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'), 'Harnel\harnel.exe')

$request = [Console]::In.ReadToEnd() | ConvertFrom-Json
if (-not ($request.enabled -is [bool]) -or -not ($request.executable -is [string])) { throw 'Invalid schedule request' }
$mode = 'configure'
if ($null -ne $request.PSObject.Properties['mode']) { $mode = [string]$request.mode }
if (@('configure', 'inspect', 'migrate') -notcontains $mode) { throw 'Invalid schedule operation' }
$enabled = [bool]$request.enabled
$executable = [string]$request.executable

function ConvertTo-Sid([string]$Identity) {
    if ([string]::IsNullOrWhiteSpace($Identity)) { throw 'The task principal is unavailable' }
    if ($Identity.StartsWith('S-1-')) { return (New-Object System.Security.Principal.SecurityIdentifier($Identity)).Value }
    return (New-Object System.Security.Principal.NTAccount($Identity)).Translate([System.Security.Principal.SecurityIdentifier]).Value
}

$service = New-Object -ComObject Schedule.Service
$service.Connect()
$userSid = ConvertTo-Sid ($service.ConnectedDomain + '\' + $service.ConnectedUser)
$taskName = 'Velmora.Harnel.Scan.v1.' + $userSid
$folder = $service.GetFolder('\')

$task = $null
try {
    $task = $folder.GetTask($taskName)
} catch {
    # A COM failure can arrive wrapped in the exception of the method call.
    $notFound = $false
    for ($failure = $_.Exception; $null -ne $failure; $failure = $failure.InnerException) {
        if ($failure.HResult -eq -2147024894 -or $failure.HResult -eq -2147024893) { $notFound = $true }
    }
    if (-not $notFound) { throw }
}

function Get-SingleAction($Definition) {
    if ($Definition.Actions.Count -ne 1) { return $null }
    foreach ($action in $Definition.Actions) { return $action }
}

$legacy = $false
if ($null -ne $task) {
    $definition = $task.Definition
    $action = Get-SingleAction $definition
    $legacy = ($null -ne $action) -and ($action.Path -eq $legacyExecutable) -and ($executable -ne $legacyExecutable)
    $expected = $executable
    if ($legacy) { $expected = $legacyExecutable }
    $owned = ($definition.RegistrationInfo.Description -eq $marker) -and ($null -ne $action) -and
        ($action.Arguments -eq $scheduledArgument) -and
        ((ConvertTo-Sid $definition.Principal.UserId) -eq $userSid) -and ($action.Type -eq 0) -and
        ($action.Path -eq $expected) -and ($action.WorkingDirectory -eq [IO.Path]::GetDirectoryName($expected)) -and
        ($definition.Principal.RunLevel -eq 0) -and ($definition.Principal.LogonType -eq 3)
    if (-not $owned) { throw 'Another task uses the reserved schedule identity. It was preserved.' }
}

function Test-Behavior($Definition) {
    if ($Definition.Triggers.Count -ne 1) { return $false }
    foreach ($trigger in $Definition.Triggers) {
        if ($trigger.Type -ne 1 -or $trigger.Repetition.Interval -ne 'PT30M' -or -not $trigger.Enabled) { return $false }
    }
    $settings = $Definition.Settings
    return $settings.Enabled -and -not $settings.WakeToRun -and $settings.MultipleInstances -eq 2 -and
        $settings.ExecutionTimeLimit -eq 'PT15M'
}

function Write-Answer([bool]$Value) {
    [Console]::Out.Write((ConvertTo-Json -InputObject ([ordered]@{ enabled = $Value }) -Compress))
}

if ($mode -eq 'migrate' -and -not $legacy) { Write-Answer ($null -ne $task); return }
if ($mode -eq 'inspect' -and $legacy) { Write-Answer $false; return }
if ($mode -eq 'inspect') {
    if ($null -ne $task -and -not (Test-Behavior $task.Definition)) {
        throw 'The app task exists but its enabled state, trigger or settings changed. Its current behavior is not confirmed.'
    }
    Write-Answer ($null -ne $task)
    return
}
if (-not $enabled) {
    if ($null -ne $task) { $folder.DeleteTask($taskName, 0) }
    Write-Answer $false
    return
}

if (-not [IO.Path]::IsPathRooted($executable) -or [IO.Path]::GetExtension($executable) -ne '.exe') {
    throw 'Invalid app executable'
}
$workingDirectory = [IO.Path]::GetDirectoryName($executable)
$definition = $service.NewTask(0)
$definition.RegistrationInfo.Description = $marker
$definition.Principal.UserId = $userSid
$definition.Principal.LogonType = 3
$definition.Principal.RunLevel = 0
$action = $definition.Actions.Create(0)
$action.Path = $executable
$action.Arguments = $scheduledArgument
$action.WorkingDirectory = $workingDirectory
$trigger = $definition.Triggers.Create(1)
$trigger.StartBoundary = [DateTime]::Now.AddMinutes(5).ToString('s')
$trigger.Repetition.Interval = 'PT30M'
$trigger.Enabled = $true
$settings = $definition.Settings
$settings.Enabled = $true
$settings.StartWhenAvailable = $true
$settings.DisallowStartIfOnBatteries = $false
$settings.StopIfGoingOnBatteries = $false
$settings.WakeToRun = $false
$settings.MultipleInstances = 2
$settings.ExecutionTimeLimit = 'PT15M'
[void]$folder.RegisterTaskDefinition($taskName, $definition, 6, $userSid, $null, 3, $null)

$registered = $folder.GetTask($taskName).Definition
$action = Get-SingleAction $registered
$confirmed = ($null -ne $action) -and ($action.Type -eq 0) -and ($action.Path -eq $executable) -and
    ($action.WorkingDirectory -eq $workingDirectory) -and ($action.Arguments -eq $scheduledArgument) -and
    ($registered.Principal.RunLevel -eq 0) -and ($registered.Principal.LogonType -eq 3) -and
    ((ConvertTo-Sid $registered.Principal.UserId) -eq $userSid) -and
    ($registered.RegistrationInfo.Description -eq $marker) -and (Test-Behavior $registered)
if (-not $confirmed) { throw 'Registered schedule did not match the requested read-only action' }
Write-Answer $true

# restore-point: the manual restore-point worker. It creates one restore point that the user
# reviewed and confirmed, in two phases: setup records the reviewed request in the protected store,
# and create consumes that record once, asks Windows for the point and records the outcome. It runs
# after the lifecycle script, loaded in library-only mode, so the store's functions are defined.
$MaxEnvelopeCharacters = 8192
$MaxJournalBytes = 8192
$MaxManualRestorePoints = 128
$ReviewSeconds = 300
$MaxUnixSeconds = 253402300799
$MaxListedPoints = 4096
$MaxDescriptionCharacters = 1024
$MaxSequenceNumber = 4294967295
$DefaultFrequencyMinutes = 1440
# CreateRestorePoint's MODIFY_SETTINGS point, opened as BEGIN_SYSTEM_CHANGE.
$ManualPointType = 12
$BeginSystemChange = 100
# ERROR_SERVICE_DISABLED as a Win32 code, and as an HRESULT read unsigned and signed.
$ServiceDisabledCodes = @(1058, 2147943458, -2147023838)
$PolicyKey = 'HKLM:\SOFTWARE\Policies\Microsoft\Windows NT\SystemRestore'
$FrequencyKey = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore'
$ManualRequestKeys = @('operationId', 'reviewedAt', 'expiresAt', 'confirmed')
$WorkerFailure = 'The protected restore-point worker could not complete its request. Preserve its record and inspect System Protection before retrying.'

function Assert-ExactKeys($Object, $Keys) {
    if ($Object -isnot [pscustomobject]) { throw 'A JSON object is required.' }
    $names = @($Object.PSObject.Properties | ForEach-Object { $_.Name })
    if ($names.Count -ne $Keys.Count -or @($names | Where-Object { $Keys -cnotcontains $_ }).Count -ne 0) {
        throw 'The restore-point request has unsupported fields.'
    }
}

function Test-UnixSeconds($Value) {
    return ($Value -is [int] -or $Value -is [long]) -and $Value -ge 1 -and $Value -le $MaxUnixSeconds
}

# The review is one confirmed identity, valid for exactly five minutes from when it was shown.
function Assert-ManualRequest($Request) {
    Assert-ExactKeys $Request $ManualRequestKeys
    if ($Request.operationId -isnot [string] -or $Request.operationId -cnotmatch $UuidPattern -or $Request.confirmed -isnot [bool] -or
        -not $Request.confirmed) {
        throw 'The restore-point request is not a confirmed identity.'
    }
    if (-not (Test-UnixSeconds $Request.reviewedAt) -or -not (Test-UnixSeconds $Request.expiresAt) -or
        $Request.expiresAt -ne $Request.reviewedAt + $ReviewSeconds) {
        throw 'The restore-point review times are invalid.'
    }
    if (-not (Test-ReviewCurrent $Request)) { throw 'The restore-point review is not current.' }
}

function Test-ReviewCurrent($Request) {
    $now = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
    return $now -ge $Request.reviewedAt -and $now -lt $Request.expiresAt
}

function Read-ManualEnvelope {
    if ($null -eq $DriverRequestJson -or $DriverRequestJson.Length -gt $MaxEnvelopeCharacters) { throw 'The restore-point envelope is too large.' }
    $envelope = ConvertFrom-Json -InputObject $DriverRequestJson
    Assert-ExactKeys $envelope @('phase', 'request')
    if ($envelope.phase -isnot [string] -or @('setup', 'create') -cnotcontains $envelope.phase) { throw 'The restore-point phase is unknown.' }
    Assert-ManualRequest $envelope.request
    return $envelope
}

function Read-RestoreSetting([string]$Key, [string]$Name) {
    if (-not (Test-Path -LiteralPath $Key)) { return $null }
    $item = Get-Item -LiteralPath $Key
    if (@($item.GetValueNames()) -notcontains $Name) { return $null }
    if ([string]$item.GetValueKind($Name) -ne 'DWord') { throw "The System Restore value $Name is not a DWORD." }
    # REG_DWORD reads as a signed 32-bit number; its bits are the unsigned value.
    return [int64]$item.GetValue($Name, $null, 'DoNotExpandEnvironmentNames') -band 0xFFFFFFFFL
}

# CIM reports creation times in the DMTF form yyyyMMddHHmmss.ffffff followed by the UTC offset in minutes.
function ConvertFrom-PointTime([string]$Text) {
    if ($Text -notmatch '^(\d{14})\.(\d{6})([+-])(\d{3})$') { throw 'A restore point has an unreadable creation time.' }
    $local = [DateTime]::ParseExact($Matches[1], 'yyyyMMddHHmmss', [Globalization.CultureInfo]::InvariantCulture)
    $offset = [TimeSpan]::FromMinutes([int]$Matches[4])
    if ($Matches[3] -eq '-') { $offset = $offset.Negate() }
    return [DateTimeOffset]::new($local, $offset).ToUnixTimeSeconds()
}

function Get-ManualRestorePoints {
    $rows = @(Get-CimInstance -Namespace 'root/default' -Query 'SELECT SequenceNumber,Description,CreationTime,RestorePointType FROM SystemRestore' -OperationTimeoutSec 20 |
        Select-Object -First ($MaxListedPoints + 1))
    if ($rows.Count -gt $MaxListedPoints) { throw 'Too many restore points are listed.' }
    foreach ($row in $rows) {
        $description = [string]$row.Description
        if ($description.Length -gt $MaxDescriptionCharacters -or $null -eq $row.CreationTime -or $null -eq $row.SequenceNumber) {
            throw 'A restore point is incomplete.'
        }
        $sequence = [int64]$row.SequenceNumber
        $created = ConvertFrom-PointTime ([string]$row.CreationTime)
        if ($created -lt 0 -or $sequence -lt 1 -or $sequence -gt $MaxSequenceNumber) { throw 'A restore point has an invalid identity or time.' }
        [pscustomobject]@{ Sequence = $sequence; Description = $description; CreatedAt = $created; Type = [int64]$row.RestorePointType }
    }
}

function New-ManualOutcome([string]$OperationId, [string]$Status, [string]$Message, $PointId, [bool]$MayHaveCreated) {
    [ordered]@{
        schema = 1; operationId = $OperationId; status = $Status; createdAt = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
        restorePointId = $PointId; message = $Message; mayHaveCreated = $MayHaveCreated
    }
}

function Test-ServiceDisabled($Code) {
    return $null -ne $Code -and $ServiceDisabledCodes -contains [int64]$Code
}

# A failure is an outcome, never an exception: the user is told whether a point may exist.
function Get-ManualOutcome($Request, [string]$Description) {
    $id = $Request.operationId
    $disabled = 'Windows reports that System Restore is disabled. No protection setting was changed.'
    $called = $false
    try {
        if ([int64](Get-CimInstance -ClassName Win32_OperatingSystem).ProductType -ne 1) {
            return New-ManualOutcome $id 'unavailable' 'Manual System Restore points are supported only on Windows client editions. No point was requested.' $null $false
        }
        $policy = Read-RestoreSetting $PolicyKey 'DisableSR'
        if ($null -ne $policy -and $policy -ne 0 -and $policy -ne 1) { throw 'The System Restore policy value is not supported.' }
        $frequency = Read-RestoreSetting $FrequencyKey 'SystemRestorePointCreationFrequency'
        if ($null -eq $frequency) { $frequency = $DefaultFrequencyMinutes }
        if ($policy -eq 1) {
            return New-ManualOutcome $id 'disabled' 'System Restore is disabled by Windows policy. No setting was changed and no point was requested.' $null $false
        }
        $before = @(Get-ManualRestorePoints)
        $now = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
        $sequences = @{}
        $unverifiable = $false
        foreach ($point in $before) {
            if ($sequences.ContainsKey($point.Sequence) -or $point.CreatedAt -gt $now) { $unverifiable = $true }
            $sequences[$point.Sequence] = $true
        }
        if ($unverifiable) {
            return New-ManualOutcome $id 'unavailable' 'Existing restore-point timing or identity could not be verified. No new point was requested.' $null $false
        }
        # Unlike the eligibility check, the configured frequency stands alone: 0 turns the test off.
        if ($frequency -gt 0 -and @($before | Where-Object { $_.CreatedAt -gt $now - $frequency * 60 }).Count -gt 0) {
            return New-ManualOutcome $id 'skipped-frequency' 'An existing restore point is inside the configured Windows creation interval. Quillet Driver preserved that policy and did not request a new point.' $null $false
        }
        if ((New-Object -ComObject Microsoft.Update.Session).CreateUpdateInstaller().IsBusy) {
            return New-ManualOutcome $id 'unavailable' 'Windows Update reports an active installation. No restore point was requested.' $null $false
        }
        if (-not (Test-ReviewCurrent $Request)) {
            return New-ManualOutcome $id 'unavailable' 'The restore-point review expired during validation. No point was requested; prepare a new review.' $null $false
        }
        $called = $true
        $answer = Invoke-CimMethod -Namespace 'root/default' -ClassName SystemRestore -MethodName CreateRestorePoint -Arguments @{
            Description = $Description; RestorePointType = [uint32]$ManualPointType; EventType = [uint32]$BeginSystemChange }
        $code = $answer.ReturnValue
        if ($null -eq $code) { throw 'CreateRestorePoint returned no value.' }
        if (Test-ServiceDisabled $code) { return New-ManualOutcome $id 'disabled' $disabled $null $false }
        if ([int64]$code -ne 0) {
            return New-ManualOutcome $id 'unavailable' 'Windows did not confirm successful restore-point creation. Inspect System Protection before another request; no driver change or restart was requested.' $null $true
        }
        # Windows may answer success while it throttles points, so only the new point itself counts.
        $created = @(Get-ManualRestorePoints | Where-Object {
            -not $sequences.ContainsKey($_.Sequence) -and $_.Description -ceq $Description -and $_.Type -eq $ManualPointType })
        if ($created.Count -ne 1) {
            return New-ManualOutcome $id 'unavailable' 'Windows accepted the request, but one new restore point with this exact identity could not be confirmed. Creation is not reported as successful. Inspect System Protection before another request.' $null $true
        }
        return New-ManualOutcome $id 'created' 'Windows created a new system restore point and its description and sequence number were verified. No driver change or restart was requested.' ([uint32]$created[0].Sequence) $true
    } catch {
        if ($called) {
            return New-ManualOutcome $id 'unavailable' 'The restore-point result could not be verified after the Windows call. A point may have been created. Inspect System Protection before another request.' $null $true
        }
        if (Test-ServiceDisabled $_.Exception.HResult) { return New-ManualOutcome $id 'disabled' $disabled $null $false }
        return New-ManualOutcome $id 'unavailable' 'Windows protection availability, permissions or restore-point information could not be verified. No new point was requested.' $null $false
    }
}

function Read-ManualJournal([string]$Folder) {
    $native = [IO.Path]::Combine((Get-NativePath $Folder), 'journal.json')
    if ((New-Object System.IO.FileInfo($native)).Length -gt $MaxJournalBytes) { throw 'The restore-point journal is too large.' }
    $strict = New-Object System.Text.UTF8Encoding($false, $true)
    return ConvertFrom-Json -InputObject $strict.GetString([IO.File]::ReadAllBytes($native))
}

function Invoke-ManualSetup($Request, [string]$Points, [string]$Folder, [string]$Description) {
    New-ProtectedFolder $Points $false
    if (@(Get-ChildItem -LiteralPath $Points -Force).Count -ge $MaxManualRestorePoints) { throw 'The manual restore-point history is full.' }
    New-ProtectedFolder $Folder $true
    $script:OperationFolder = $Folder
    Write-OperationRecord 'journal.json' ([ordered]@{ schema = 1; request = $Request; description = $Description; state = 'prepared' })
    return [ordered]@{ prepared = $true }
}

# The prepared record is consumed once: attempt.json marks that the Windows call may have happened.
function Invoke-ManualCreate($Request, [string]$Points, [string]$Folder, [string]$Description) {
    Assert-ProtectedFolder $Points
    Assert-ProtectedFolder $Folder
    $journal = Read-ManualJournal $Folder
    Assert-ExactKeys $journal @('schema', 'request', 'description', 'state')
    Assert-ManualRequest $journal.request
    if ($journal.schema -ne 1 -or $journal.description -cne $Description -or $journal.state -cne 'prepared' -or
        (ConvertTo-Json -InputObject $journal.request -Compress) -cne (ConvertTo-Json -InputObject $Request -Compress)) {
        throw 'The prepared restore point does not match this request.'
    }
    $native = Get-NativePath $Folder
    if ([IO.File]::Exists([IO.Path]::Combine($native, 'result.json'))) { throw 'This restore point was already attempted.' }
    $attempt = New-Object System.IO.FileStream([IO.Path]::Combine($native, 'attempt.json'), [IO.FileMode]::CreateNew, [IO.FileAccess]::Write, [IO.FileShare]::None)
    try {
        $attempt.WriteByte(0x31)
        $attempt.Flush($true)
    } finally {
        $attempt.Dispose()
    }
    $outcome = Get-ManualOutcome $Request $Description
    $script:OperationFolder = $Folder
    Write-OperationRecord 'result.json' $outcome
    return $outcome
}

$lock = $null
try {
    $envelope = Read-ManualEnvelope
    $request = $envelope.request
    Assert-Administrator
    $store = Get-ProtectedStore ($envelope.phase -ceq 'setup')
    if ($null -eq $store) { throw 'The protected store does not exist.' }
    $lock = New-Object System.IO.FileStream([IO.Path]::Combine((Get-NativePath $store), 'operation.lock'), [IO.FileMode]::OpenOrCreate,
        [IO.FileAccess]::ReadWrite, [IO.FileShare]::None)
    $points = $store + '\' + $ManualRestorePointsFolder
    $folder = $points + '\' + $request.operationId
    $description = 'Quillet Driver manual restore point ' + $request.operationId
    $answer = if ($envelope.phase -ceq 'setup') {
        Invoke-ManualSetup $request $points $folder $description
    } else {
        Invoke-ManualCreate $request $points $folder $description
    }
    [Console]::Out.Write((ConvertTo-Json -InputObject $answer -Depth 4 -Compress))
} catch {
    [Console]::Error.Write($WorkerFailure)
    exit 1
} finally {
    if ($null -ne $lock) { $lock.Dispose() }
}

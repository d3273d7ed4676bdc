$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$systemInfo = New-Object -ComObject Microsoft.Update.SystemInfo
$session = New-Object -ComObject Microsoft.Update.Session
$session.ClientApplicationID = 'Quillet Driver restart status'
$installer = $session.CreateUpdateInstaller()
$observation = [ordered]@{
    required = [bool]$systemInfo.RebootRequired
    requiredBeforeInstallation = [bool]$installer.RebootRequiredBeforeInstallation
    installerBusy = [bool]$installer.IsBusy
}
[Console]::Out.Write((ConvertTo-Json -InputObject $observation -Compress))

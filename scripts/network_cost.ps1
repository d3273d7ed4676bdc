$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

[void][Windows.Networking.Connectivity.NetworkInformation, Windows.Networking.Connectivity, ContentType = WindowsRuntime]
$profile = [Windows.Networking.Connectivity.NetworkInformation]::GetInternetConnectionProfile()
$network = [ordered]@{ metered = $null; networkAvailable = $false }
if ($null -ne $profile) {
    $cost = $profile.GetConnectionCost()
    switch ([int]$cost.NetworkCostType) {
        1 { $network.metered = [bool]($cost.Roaming -or $cost.OverDataLimit) }
        2 { $network.metered = $true }
        3 { $network.metered = $true }
        default { $network.metered = $null }
    }
    $network.networkAvailable = ([int]$profile.GetNetworkConnectivityLevel() -eq 3)
}
[Console]::Out.Write((ConvertTo-Json -InputObject $network -Compress))

# restore-frequency: whether Windows' restore-point creation-frequency rule would refuse a new
# restore point now, with the preflight collector in front of it. Read-only: nothing is created to
# find out, and no policy is read beyond the two System Restore values.
[Console]::Out.Write((ConvertTo-Json -InputObject (Get-RestoreEligibility) -Compress))

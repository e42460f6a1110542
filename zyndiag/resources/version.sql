SELECT CAST(SERVERPROPERTY('ServerName') AS nvarchar(128)) AS ServerName,
  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS ProductVersion,
  @@LANGUAGE AS Language,
  CAST(SERVERPROPERTY('ProductLevel') AS nvarchar(128)) AS ProductLevel,
  CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS Edition

function test_parallel_cluster(hosts, dirs)
%TEST_PARALLEL_CLUSTER  Pooling through a cluster of Octave's parallel package.
%   TEST_PARALLEL_CLUSTER(HOSTS, DIRS) connects to the pserver of every host in the cell
%   HOSTS, puts the folders of the cell DIRS (the modules, the tasks) on each server's path,
%   and pools through netcellfun what test_parallel_processes pools through parcellfun: every
%   image's pyramid on one thread per process, and large maps on two threads.  Each result
%   must have the bits the client computes itself.  The connection has no TLS: the caller
%   must have isolated the servers (cluster_test.sh runs them in network namespaces of their
%   own, with no route off the machine).
pkg load parallel
sockets = pconnect(hosts, struct('use_tls', false));
closer = onCleanup(@() sclose(sockets));
% Each server runs its share of the tasks in local worker processes; two each is enough here.
network_set(sockets, 'nlocaljobs', 2);
added = sprintf('''%s'', ', dirs{:});
reval(sprintf('addpath(%s);', added(1:end - 2)), sockets);

%% Pyramids of several images, one thread per process
images = num2cell(1:6);
one = repmat({'1'}, size(images));
serial = cellfun(@pool_pyramid, images, one, 'UniformOutput', false);
remote = netcellfun(sockets, @pool_pyramid, images, one, 'UniformOutput', false);
assert(isequal(remote, serial), 'the cluster''s pyramids differ from the serial loop');

%% Large maps on two threads in every server process
seeds = num2cell(21:24);
serial = cellfun(@pool_large, seeds, repmat({'1'}, size(seeds)), 'UniformOutput', false);
remote = netcellfun(sockets, @pool_large, seeds, repmat({'2'}, size(seeds)), ...
                    'UniformOutput', false);
assert(isequal(remote, serial), 'the cluster''s threaded calls differ from the serial calls');
printf('%d servers: %d pyramids and %d threaded maps, the bits of the serial run\n', ...
       numel(hosts), numel(images), numel(seeds));
end

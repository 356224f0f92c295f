function vals = pyramid_maps(image)
%PYRAMID_MAPS  A detector's pyramid of score maps for one image, for the parallel tests.
%   VALS = PYRAMID_MAPS(IMAGE) is a 1 x 656 cell of maps: 41 levels at scale 2^(-l/10), at
%   each 8 maps at root resolution (60 x 80 at level 0) and 8 at part resolution
%   (120 x 160), scores in [-1, 1) from a generator seeded by IMAGE.
rand('state', image);
vals = cell(1, 656);
n = 0;
for l = 0:40
  s = 2 ^ (-l / 10);
  for rc = [60 80; 120 160]'
    for k = 1:8
      n = n + 1;
      vals{n} = 2 * rand(round(rc(1) * s), round(rc(2) * s)) - 1;
    end
  end
end
end
